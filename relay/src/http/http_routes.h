#pragma once

#include "http/client_policy_table.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>

namespace quill::relay {

using HttpRequest = boost::beast::http::request<boost::beast::http::empty_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

/// The decoded path of a request target in origin form ("/a/b?x=1" gives "/a/b"); nullopt if malformed.
[[nodiscard]] std::optional<std::string> requestPath(std::string_view target);

/// Answers the plain HTTPS requests: the product pages and the version-policy endpoint.
[[nodiscard]] HttpResponse answerHttpRequest(const HttpRequest& request, const ClientPolicyTable& policies);

} // namespace quill::relay
