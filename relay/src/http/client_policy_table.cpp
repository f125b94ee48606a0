/*
 * Turns the operator's JSON policy file into a per-platform table and judges a client's build
 * against it. fromFile parses the text and hands it to fromJson, where the helpers above either
 * return a checked value or throw, so one bad entry means no table at all. decide only reads the
 * finished table and relies on those checks, above all on the latest build not lying below the
 * minimum.
 */
#include "http/client_policy_table.h"

#include "protocol/text_rules.h"

#include <boost/url/parse.hpp>
#include <fstream>
#include <stdexcept>

namespace quill::relay {
namespace {

std::runtime_error policyError(const std::string& platform, const std::string& what) {
    return std::runtime_error("policy for " + platform + ": " + what);
}

// A string of nothing but blanks counts as missing, and the trimmed text is what gets stored. The
// type test must come before get_ref, which throws a JSON error of its own on a non-string.
std::string requiredText(const Json& entry, const char* key, const std::string& platform) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string() || trimmed(it->get_ref<const std::string&>()).empty()) {
        throw policyError(platform, std::string(key) + " must be a non-empty string");
    }
    return std::string(trimmed(it->get_ref<const std::string&>()));
}

std::int64_t requiredBuild(const Json& entry, const char* key, const std::string& platform) {
    const auto it = entry.find(key);
    const auto value = it == entry.end() ? std::nullopt : positiveInteger(*it);
    if (!value) {
        throw policyError(platform, std::string(key) + " must be a positive integer");
    }
    return *value;
}

bool isUpdateUrl(const std::string& text) {
    const auto url = boost::urls::parse_absolute_uri(text);
    if (!url) {
        return false;
    }
    const auto scheme = asciiLower(url->scheme());
    return (scheme == "http" || scheme == "https") && url->has_authority() && !url->encoded_host().empty();
}

} // namespace

ClientPolicyTable ClientPolicyTable::fromFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read policy file " + path.string());
    }
    Json document;
    try {
        document = Json::parse(file, nullptr, true, /*ignore_comments=*/true);
    } catch (const Json::exception& e) {
        throw std::runtime_error("policy file " + path.string() + " is not valid JSON: " + e.what());
    }
    return fromJson(document);
}

ClientPolicyTable ClientPolicyTable::fromJson(const Json& document) {
    // A document that is not an object shares end() with a missing key, so both get the same
    // error. An empty "platforms" is refused too, as its table would turn away every client.
    const auto platforms = document.is_object() ? document.find("platforms") : document.end();
    if (platforms == document.end() || !platforms->is_object() || platforms->empty()) {
        throw std::runtime_error("policy file needs a non-empty object \"platforms\"");
    }
    ClientPolicyTable table;
    for (const auto& [platform, entry] : platforms->items()) {
        if (!isKnownPlatform(platform)) {
            throw std::runtime_error("policy file names an unknown platform: " + platform);
        }
        if (!entry.is_object()) {
            throw policyError(platform, "must be an object");
        }
        PlatformPolicy policy;
        policy.minimumBuild = requiredBuild(entry, "minimum_build", platform);
        policy.minimumVersion = requiredText(entry, "minimum_version", platform);
        policy.latestBuild = requiredBuild(entry, "latest_build", platform);
        policy.latestVersion = requiredText(entry, "latest_version", platform);
        policy.updateUrl = requiredText(entry, "update_url", platform);
        // Equal builds are allowed; then no build falls into update_available.
        if (policy.latestBuild < policy.minimumBuild) {
            throw policyError(platform, "latest_build is below minimum_build");
        }
        if (!isUpdateUrl(policy.updateUrl)) {
            throw policyError(platform, "update_url must be an absolute http or https URL with a host");
        }
        table.m_platforms.emplace(platform, std::move(policy));
    }
    return table;
}

PolicyDecision ClientPolicyTable::decide(const ClientInfo& client) const {
    const auto it = m_platforms.find(client.platform);
    if (it == m_platforms.end()) {
        // The file need not list every known platform, so a well-formed client can still end here.
        // clientPolicy in http_routes.cpp turns this into a 400 answer.
        throw RequestError("unsupported_platform", "Платформа " + client.platform + " не обслуживается");
    }
    const auto& policy = it->second;
    // With minimum 10 and latest 12, build 9 gets update_required, 10 and 11 get update_available,
    // and 12 or more gets supported. The flag and the status text must keep coming from this one
    // comparison.
    const bool required = client.build < policy.minimumBuild;
    const char* status = required                            ? "update_required"
                         : client.build < policy.latestBuild ? "update_available"
                                                             : "supported";
    Json object;
    object["status"] = status;
    object["update_url"] = policy.updateUrl;
    object["platform"] = client.platform;
    object["minimum_build"] = policy.minimumBuild;
    object["minimum_version"] = policy.minimumVersion;
    object["latest_build"] = policy.latestBuild;
    object["latest_version"] = policy.latestVersion;
    return {std::move(object), required};
}

} // namespace quill::relay
