/*
 * Builds a ClientInfo from either a JSON object or query parameters, and throws RequestError at
 * the first value that fails. Both ways share the same platform and version checks and test
 * platform, version and build in that order, so a client with several mistakes hears of the first.
 * The JSON way reports one code for everything, while the query way has a code for each parameter.
 */
#include "protocol/client_info.h"

#include "protocol/text_rules.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace quill::relay {
namespace {

// Matched byte for byte, so "Windows" is refused.
constexpr std::array<std::string_view, 6> platformNames{"windows", "android", "macos", "linux", "ios", "web"};

// Versions are display texts; anything longer is not a version and would only bloat answers and logs.
constexpr std::size_t maxVersionLength = 64;

// Trimming comes first, so a text of spaces counts as empty and outer spaces don't count towards
// the limit: a length of 64 passes, 65 doesn't. name is the field's label and opens the error
// text.
std::string checkedVersion(std::string_view raw, const std::string& code, const std::string& name) {
    const auto version = trimmed(raw);
    if (version.empty()) {
        throw RequestError(code, name + " отсутствует или пустое");
    }
    if (utf16Length(version) > maxVersionLength) {
        throw RequestError(code, name + " длиннее " + std::to_string(maxVersionLength) + " символов");
    }
    return std::string(version);
}

std::string checkedPlatform(std::string_view raw, const std::string& code, const std::string& name) {
    const auto platform = trimmed(raw);
    if (platform.empty()) {
        throw RequestError(code, name + " отсутствует или пустое");
    }
    if (!isKnownPlatform(platform)) {
        throw RequestError(code, "Неизвестная платформа: " + std::string(platform));
    }
    return std::string(platform);
}

} // namespace

std::optional<std::int64_t> positiveInteger(const Json& value) {
    // This test must come first, because is_number_integer() is true for unsigned values as well.
    // 9223372036854775808 is one above INT64_MAX: it enters this branch, fails the range check and
    // ends as nullopt instead of being read as a signed number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > 0 && number <= static_cast<std::uint64_t>(INT64_MAX)) {
            return static_cast<std::int64_t>(number);
        }
    } else if (value.is_number_integer() && value.get<std::int64_t>() > 0) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

bool isKnownPlatform(std::string_view name) {
    return std::find(platformNames.begin(), platformNames.end(), name) != platformNames.end();
}

ClientInfo clientInfoFromJson(const Json& client) {
    const std::string code = "invalid_client";
    if (!client.is_object()) {
        throw RequestError(code, "client должен быть JSON-объектом");
    }
    const auto stringMember = [&](const char* key) -> std::string_view {
        const auto it = client.find(key);
        if (it == client.end() || !it->is_string()) {
            throw RequestError(code, std::string("Поле client.") + key + " отсутствует или пустое");
        }
        // get_ref gives the string inside client, not a copy, so the view is good only while
        // client lives. The checks below return copies, which is what info keeps.
        return it->get_ref<const std::string&>();
    };
    ClientInfo info;
    info.platform = checkedPlatform(stringMember("platform"), code, "Поле client.platform");
    info.version = checkedVersion(stringMember("version"), code, "Поле client.version");
    const auto build = client.find("build");
    // An absent build must not be dereferenced; it ends in the same refusal as a build of the
    // wrong type or range.
    const auto value = build == client.end() ? std::nullopt : positiveInteger(*build);
    if (!value) {
        throw RequestError(code, "Поле client.build должно быть положительным целым числом");
    }
    info.build = *value;
    return info;
}

ClientInfo clientInfoFromQuery(std::optional<std::string_view> platform,
                               std::optional<std::string_view> version,
                               std::optional<std::string_view> build) {
    ClientInfo info;
    // An absent parameter is treated as an empty one, so both get the same error.
    info.platform = checkedPlatform(platform.value_or(""), "invalid_platform", "Параметр platform");
    info.version = checkedVersion(version.value_or(""), "invalid_version", "Параметр version");
    const auto digits = build.value_or("");
    // from_chars alone would accept "-5" and read "12a" as 12, so the characters are checked
    // separately. Leading zeros pass: "007" gives 7.
    const bool onlyDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                           [](char c) { return c >= '0' && c <= '9'; });
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // error catches digits too large for 64 bits, and value < 1 catches "0".
    if (!onlyDigits || error != std::errc() || end != digits.data() + digits.size() || value < 1) {
        throw RequestError("invalid_build", "Параметр build должен быть положительным целым числом");
    }
    info.build = value;
    return info;
}

} // namespace quill::relay
