#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quill::relay {

/// The text without leading and trailing white space (Unicode White_Space and U+FEFF); the input is UTF-8.
[[nodiscard]] std::string_view trimmed(std::string_view utf8);

/// How many UTF-16 code units the UTF-8 text takes; clients count message ids this way.
[[nodiscard]] std::size_t utf16Length(std::string_view utf8);

/// True for the canonical UUID form: 8-4-4-4-12 hexadecimal digits of either case, no braces.
[[nodiscard]] bool isUidText(std::string_view text);

/// Copy with ASCII letters in lower case. UIDs are routed by this form, so a receiver typed in upper case is
/// still found.
[[nodiscard]] std::string asciiLower(std::string_view text);

} // namespace quill::relay
