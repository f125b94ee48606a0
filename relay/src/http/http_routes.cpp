/*
 * Answers requests for the fixed pages and the JSON version-policy endpoint, along with one
 * redirect and the error replies. answerHttpRequest parses the target, checks the method and then
 * compares the decoded path with the known ones. The replies are all built on baseResponse, which
 * gives them the same basic headers and HEAD handling. Nothing is kept between requests, and the
 * policy table is only read.
 */
#include "http/http_routes.h"

#include "http/site_pages.h"

#include <boost/url/parse.hpp>

namespace quill::relay {
namespace http = boost::beast::http;

namespace {

constexpr std::string_view policyPath = "/api/v1/client-policy";

HttpResponse baseResponse(const HttpRequest& request, http::status status, std::string_view contentType,
                          std::string body) {
    HttpResponse response{status, request.version()};
    response.set(http::field::server, "quill_relay");
    response.set(http::field::content_type, contentType);
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Content-Length is computed from the body here, so this must run before the HEAD branch
    // empties it: a 5-byte page gives HEAD a length of 5 and no bytes. Callers may add headers to
    // the result but must not change its body.
    response.prepare_payload();
    if (request.method() == http::verb::head) {
        response.body().clear(); // Content-Length stays that of the GET answer
    }
    return response;
}

HttpResponse jsonResponse(const HttpRequest& request, http::status status, const Json& body) {
    auto response = baseResponse(request, status, "application/json; charset=utf-8", body.dump());
    response.set(http::field::cache_control, "no-store");
    return response;
}

HttpResponse jsonError(const HttpRequest& request, http::status status, std::string_view code,
                       std::string_view message) {
    Json error;
    error["code"] = code;
    error["message"] = message;
    Json body;
    body["error"] = std::move(error);
    return jsonResponse(request, status, body);
}

HttpResponse page(const HttpRequest& request, std::string_view html) {
    auto response = baseResponse(request, http::status::ok, "text/html; charset=utf-8", std::string(html));
    // Everything but inline styles is blocked, so a script, image or external stylesheet added to
    // a page will not load until this policy names it.
    response.set("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
                 "frame-ancestors 'none'");
    response.set(http::field::cache_control, "max-age=300");
    return response;
}

// The returned view points into storage, so the caller's string must outlive it and each parameter
// needs a string of its own. An absent name gives nullopt, while "version=" gives an empty view.
// For a repeated name the first value counts.
std::optional<std::string_view> parameter(const boost::urls::params_view& params, std::string_view name,
                                          std::string& storage) {
    const auto it = params.find(name);
    if (it == params.end()) {
        return std::nullopt;
    }
    storage = (*it).value;
    return storage;
}

HttpResponse clientPolicy(const HttpRequest& request, const boost::urls::url_view& url,
                          const ClientPolicyTable& policies) {
    const auto params = url.params();
    std::string platform, version, build;
    try {
        const auto client =
            clientInfoFromQuery(parameter(params, "platform", platform),
                                parameter(params, "version", version), parameter(params, "build", build));
        // A client that must update still gets 200, with the verdict in the body. Only a
        // RequestError, from the query or from decide, becomes a 400.
        return jsonResponse(request, http::status::ok, policies.decide(client).policy);
    } catch (const RequestError& e) {
        return jsonError(request, http::status::bad_request, e.code(), e.what());
    }
}

} // namespace

std::optional<std::string> requestPath(std::string_view target) {
    const auto url = boost::urls::parse_origin_form(target);
    if (!url) {
        return std::nullopt;
    }
    return std::string(url->path());
}

HttpResponse answerHttpRequest(const HttpRequest& request, const ClientPolicyTable& policies) {
    const auto url = boost::urls::parse_origin_form(request.target());
    if (!url) {
        return jsonError(request, http::status::bad_request, "invalid_request", "Некорректный адрес запроса");
    }
    // Comparing the decoded path makes "/%70rivacy/" the same page as "/privacy/". The query is
    // not part of it, so "/?x=1" still gets the start page.
    const std::string path = url->path();
    const bool isApi = path.starts_with("/api/");
    // The method is judged before the path, so a POST to an unknown address gets 405 rather than
    // 404.
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        auto response = jsonError(request, http::status::method_not_allowed, "method_not_allowed",
                                  "Метод не поддерживается");
        response.set(http::field::allow, "GET, HEAD");
        return response;
    }
    if (path == policyPath) {
        return clientPolicy(request, *url, policies);
    }
    if (path == "/") {
        return page(request, siteIndexPage);
    }
    if (path == "/privacy/") {
        return page(request, sitePrivacyPage);
    }
    if (path == "/privacy") {
        auto response =
            baseResponse(request, http::status::moved_permanently, "text/plain; charset=utf-8", "");
        response.set(http::field::location, "/privacy/");
        return response;
    }
    // The prefix includes the closing slash: "/api/x" gets a JSON 404, while a bare "/api" falls
    // through to the plain text one.
    if (isApi) {
        return jsonError(request, http::status::not_found, "not_found", "Такого адреса нет");
    }
    return baseResponse(request, http::status::not_found, "text/plain; charset=utf-8",
                        "Страница не найдена\n");
}

} // namespace quill::relay
