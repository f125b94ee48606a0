#pragma once

#include "http/http_routes.h"
#include "http/web_files.h"

#include <boost/beast/http/span_body.hpp>
#include <memory>
#include <string_view>

namespace quill::relay {

/// The web form is served under this prefix (its build's base).
inline constexpr std::string_view webPrefix = "/app/";
/// Longest request path under /app/ and longest name in it; longer ones are refused before any look-up.
inline constexpr std::size_t maxWebPathBytes = 1024;
inline constexpr std::size_t maxWebNameBytes = 255;

/// A body that points into a file held by WebFiles, so a large file is not copied for each request.
using WebResponse = boost::beast::http::response<boost::beast::http::span_body<const char>>;

/// An answer under /app/, with the files its body points into kept alive until it has been written.
struct WebAnswer {
    std::shared_ptr<const WebFiles> files;
    WebResponse response;
};

/// Whether a request target is the web form's: "/app" or anything under "/app/" (before any decoding).
[[nodiscard]] bool isWebTarget(std::string_view target);

/// Answers a request for the web form from files (null: none loaded, everything is 404). GET and HEAD only.
[[nodiscard]] WebAnswer answerWebRequest(const HttpRequest& request, std::shared_ptr<const WebFiles> files);

} // namespace quill::relay
