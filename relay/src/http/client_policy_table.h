#pragma once

#include "protocol/client_info.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace quill::relay {

/// What the operator serves for one platform: the oldest build still served, the newest build and where
/// users get it.
struct PlatformPolicy {
    std::int64_t minimumBuild = 1;
    std::string minimumVersion;
    std::int64_t latestBuild = 1;
    std::string latestVersion;
    std::string updateUrl;
};

/// The answer for one client: the client policy object and whether it blocks the client.
struct PolicyDecision {
    Json policy;
    bool updateRequired = false;
};

/// The version policy of every served platform, read from the operator's policy file.
class ClientPolicyTable {
public:
    /// Reads a policy file: {"platforms": {"linux": {"minimum_build": 1, "minimum_version": "1.0.0",
    /// "latest_build": 1, "latest_version": "1.0.0", "update_url": "https://..."}, ...}}.
    /// Throws std::runtime_error naming the problem.
    [[nodiscard]] static ClientPolicyTable fromFile(const std::filesystem::path& path);
    [[nodiscard]] static ClientPolicyTable fromJson(const Json& document);

    /// Below the minimum build: update_required; below the latest: update_available; else supported.
    /// Throws RequestError "unsupported_platform" for a platform the file does not list.
    [[nodiscard]] PolicyDecision decide(const ClientInfo& client) const;

    [[nodiscard]] std::size_t platformCount() const { return m_platforms.size(); }

private:
    std::map<std::string, PlatformPolicy, std::less<>> m_platforms;
};

} // namespace quill::relay
