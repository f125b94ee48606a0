#include "http/web_routes.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/url/parse.hpp>
#include <optional>
#include <variant>

namespace quill::relay {
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The page's own origin only: no inline script or style, no other hosts; wasm compiles for the code decoder.
constexpr std::string_view contentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' blob: mediastream:; connect-src 'self'; worker-src 'self'; manifest-src 'self'; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
// Hashed names change with their content, so they never need to be asked for again.
constexpr std::string_view immutableAssets = "assets/";
constexpr std::string_view cacheForever = "public, max-age=31536000, immutable";
constexpr std::string_view cacheRevalidate = "no-cache";

constexpr std::string_view textType = "text/plain; charset=utf-8";
constexpr std::string_view notFoundText = "Страница не найдена\n";
constexpr std::string_view badPathText = "Некорректный адрес запроса\n";
constexpr std::string_view badMethodText = "Метод не поддерживается\n";

enum class Coding { identity, gzip, brotli };

void setBody(WebResponse& response, std::string_view body, bool head) {
    response.body() = WebResponse::body_type::value_type(body.data(), body.size());
    response.prepare_payload();
    if (head) {
        response.body() = {}; // Content-Length stays that of the GET answer
    }
}

void setText(WebResponse& response, http::status status, std::string_view text, bool head) {
    response.result(status);
    response.set(http::field::content_type, textType);
    response.set(http::field::cache_control, cacheRevalidate);
    setBody(response, text, head);
}

/// The requested file's path relative to the web root, or the status that refuses it. The path is decoded
/// once; whatever could name something other than a plain file of the tree after that is refused.
std::variant<std::string, http::status> webFilePath(const boost::urls::url_view& url) {
    const auto encoded = url.encoded_path();
    if (encoded.size() > maxWebPathBytes) {
        return http::status::bad_request;
    }
    for (std::size_t i = 0; i + 2 < encoded.size(); ++i) {
        // An encoded slash or backslash would split into other folders than the address shows.
        if (encoded[i] == '%' &&
            (beast::iequals(encoded.substr(i, 3), "%2f") || beast::iequals(encoded.substr(i, 3), "%5c"))) {
            return http::status::bad_request;
        }
    }
    auto path = encoded.decode();
    path.erase(0, webPrefix.size());
    for (const unsigned char c : path) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            return http::status::bad_request;
        }
    }
    if (path.empty()) {
        return std::string("index.html");
    }
    std::string_view rest = path;
    for (;;) {
        const auto slash = rest.find('/');
        const auto name = rest.substr(0, slash);
        if (name == "." || name == ".." || name.size() > maxWebNameBytes) {
            return http::status::bad_request;
        }
        if (name.empty()) {
            return http::status::not_found; // a folder, or "//": nothing is listed
        }
        if (slash == std::string_view::npos) {
            return path;
        }
        rest.remove_prefix(slash + 1);
    }
}

/// A q-value in thousandths ("0.5" gives 500); nullopt if it is not one.
std::optional<int> quality(std::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1') || text.size() > 5 ||
        (text.size() > 1 && text[1] != '.')) {
        return std::nullopt;
    }
    int value = (text[0] - '0') * 1000;
    int scale = 100;
    for (const char c : text.substr(std::min<std::size_t>(2, text.size()))) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value += (c - '0') * scale;
        scale /= 10;
    }
    return value <= 1000 ? std::optional(value) : std::nullopt;
}

/// The copy of a file to send: the compressed one the client ranks highest by its q-values among those there
/// are, brotli before gzip where it ranks them alike; the file itself when it accepts neither, or ranks
/// "identity" above them.
Coding chooseCoding(std::string_view acceptEncoding, const WebFile& file) {
    int brotli = -1;
    int gzip = -1;
    int identity = -1;
    int any = -1;
    // Beast 1.81's ext_list gives the last element the previous one's parameters when the list ends with
    // its name ("br;q=0, gzip" reads gzip as q=0); a trailing comma, which the grammar allows, avoids that.
    const auto list = std::string(acceptEncoding) + ',';
    for (const auto& [coding, parameters] : http::ext_list(list)) {
        int q = 1000;
        for (const auto& [name, value] : parameters) {
            if (beast::iequals(name, "q")) {
                q = quality(value).value_or(0); // one it cannot read is taken as a refusal
            }
        }
        if (beast::iequals(coding, "br")) {
            brotli = q;
        } else if (beast::iequals(coding, "gzip") || beast::iequals(coding, "x-gzip")) {
            gzip = q;
        } else if (beast::iequals(coding, "identity")) {
            identity = q;
        } else if (coding == "*") {
            any = q;
        }
    }
    brotli = file.brotli.empty() ? 0 : (brotli >= 0 ? brotli : std::max(any, 0));
    gzip = file.gzip.empty() ? 0 : (gzip >= 0 ? gzip : std::max(any, 0));
    // Not named, the file itself is only what is sent when no compressed copy is accepted.
    if (brotli > 0 && brotli >= gzip && brotli >= identity) {
        return Coding::brotli;
    }
    if (gzip > 0 && gzip >= identity) {
        return Coding::gzip;
    }
    return Coding::identity;
}

/// Whether an If-None-Match value names this entity tag (weak comparison, as that header asks for).
bool matchesEntityTag(std::string_view ifNoneMatch, std::string_view tag) {
    std::size_t i = 0;
    while (i < ifNoneMatch.size()) {
        const char c = ifNoneMatch[i];
        if (c == ' ' || c == '\t' || c == ',') {
            ++i;
            continue;
        }
        if (c == '*') {
            return true;
        }
        if (ifNoneMatch.substr(i).starts_with("W/")) {
            i += 2;
        }
        // An entity tag holds no '"', so the list splits at quotes.
        const auto end = i < ifNoneMatch.size() && ifNoneMatch[i] == '"' ? ifNoneMatch.find('"', i + 1)
                                                                         : std::string_view::npos;
        if (end == std::string_view::npos) {
            return false;
        }
        if (ifNoneMatch.substr(i, end + 1 - i) == tag) {
            return true;
        }
        i = end + 1;
    }
    return false;
}

void answerFile(WebResponse& response, const HttpRequest& request, std::string_view path,
                const WebFile& file) {
    const auto coding = chooseCoding(request[http::field::accept_encoding], file);
    std::string_view body = file.content;
    auto tag = file.entityTag;
    if (coding != Coding::identity) {
        const bool brotli = coding == Coding::brotli;
        body = brotli ? file.brotli : file.gzip;
        tag.insert(tag.size() - 1, brotli ? "-br" : "-gz"); // each representation its own strong tag
        response.set(http::field::content_encoding, brotli ? "br" : "gzip");
    }
    response.set(http::field::etag, tag);
    response.set(http::field::cache_control,
                 path.starts_with(immutableAssets) ? cacheForever : cacheRevalidate);
    response.set(http::field::vary, "Accept-Encoding");
    if (matchesEntityTag(request[http::field::if_none_match], tag)) {
        response.result(http::status::not_modified);
        response.erase(http::field::content_encoding);
        response.prepare_payload(); // a 304 has neither body nor length
        return;
    }
    response.set(http::field::content_type, file.contentType);
    setBody(response, body, request.method() == http::verb::head);
}

} // namespace

bool isWebTarget(std::string_view target) {
    const auto app = webPrefix.substr(0, webPrefix.size() - 1);
    return target.starts_with(webPrefix) || target == app ||
           (target.starts_with(app) && target[app.size()] == '?');
}

WebAnswer answerWebRequest(const HttpRequest& request, std::shared_ptr<const WebFiles> files) {
    WebAnswer answer{std::move(files), WebResponse{http::status::ok, request.version()}};
    auto& response = answer.response;
    response.set(http::field::server, "quill_relay");
    response.set("Content-Security-Policy", contentSecurityPolicy);
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set("Permissions-Policy", "camera=(self)");
    response.keep_alive(request.keep_alive());
    const bool head = request.method() == http::verb::head;

    if (request.method() != http::verb::get && !head) {
        response.set(http::field::allow, "GET, HEAD");
        setText(response, http::status::method_not_allowed, badMethodText, false);
        return answer;
    }
    const auto url = boost::urls::parse_origin_form(request.target());
    if (!url) {
        setText(response, http::status::bad_request, badPathText, head);
        return answer;
    }
    if (!url->encoded_path().starts_with(webPrefix)) {
        // "/app": the page's relative addresses need the slash. The query (a pairing link's) goes along.
        std::string location(webPrefix);
        if (url->has_query()) {
            location += '?';
            location += url->encoded_query();
        }
        response.set(http::field::location, location);
        setText(response, http::status::moved_permanently, {}, head);
        return answer;
    }
    const auto path = webFilePath(*url);
    if (const auto* refused = std::get_if<http::status>(&path)) {
        setText(response, *refused, *refused == http::status::not_found ? notFoundText : badPathText, head);
        return answer;
    }
    const auto& relative = std::get<std::string>(path);
    const auto* file = answer.files ? answer.files->find(relative) : nullptr;
    if (!file) {
        setText(response, http::status::not_found, notFoundText, head);
        return answer;
    }
    answerFile(response, request, relative, *file);
    return answer;
}

} // namespace quill::relay
