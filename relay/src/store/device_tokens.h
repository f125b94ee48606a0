#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quill::relay {

/// SHA-256 of a device token; the only form of a token the relay keeps.
using TokenHash = std::array<std::uint8_t, 32>;

/// A new random UUID version 4, in lower case.
[[nodiscard]] std::string newDeviceUid();

/// A new device token: 256 random bits from the system's CSPRNG, Base64url without padding (43 characters).
[[nodiscard]] std::string newDeviceToken();

/// The stored form of a token. Tokens carry 256 random bits, so a plain hash cannot be reversed by guessing.
[[nodiscard]] TokenHash hashToken(std::string_view token);

} // namespace quill::relay
