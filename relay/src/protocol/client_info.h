#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quill::relay {

using Json = nlohmann::ordered_json;

/// A refusal of something a client sent: a machine-readable code and a Russian text for the user.
class RequestError : public std::runtime_error {
public:
    RequestError(std::string code, const std::string& message)
        : std::runtime_error(message)
        , m_code(std::move(code)) {}
    [[nodiscard]] const std::string& code() const { return m_code; }

private:
    std::string m_code;
};

/// What an installation says about itself: platform name, version text and build number.
struct ClientInfo {
    std::string platform;
    std::string version;
    std::int64_t build = 0;
};

/// The value if it is a JSON integer from 1 to INT64_MAX; 5.0 and "5" are not integers.
[[nodiscard]] std::optional<std::int64_t> positiveInteger(const Json& value);

/// True for the platform names clients may send ("windows", "android", "macos", "linux", "ios", "web").
[[nodiscard]] bool isKnownPlatform(std::string_view name);

/// Reads the "client" member of a first message; throws RequestError "invalid_client".
[[nodiscard]] ClientInfo clientInfoFromJson(const Json& client);

/// Reads the query parameters of a policy request (absent ones are nullopt); throws RequestError.
[[nodiscard]] ClientInfo clientInfoFromQuery(std::optional<std::string_view> platform,
                                             std::optional<std::string_view> version,
                                             std::optional<std::string_view> build);

} // namespace quill::relay
