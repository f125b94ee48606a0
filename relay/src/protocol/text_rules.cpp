/*
 * Applies text rules to UTF-8 bytes: trimming at both ends, length in UTF-16 units, the UUID shape
 * and ASCII lower case. Only trimming decodes code points; the other rules look at single bytes.
 * Trimming returns a view into its input, so the input must outlive the result. Malformed UTF-8 is
 * not reported, and decoding stops at the end of the text.
 */
#include "protocol/text_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quill::relay {
namespace {

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// Continuation bytes have the form 10xxxxxx, so a byte that fails this test starts a code point.
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

/// Decodes the code point starting at text[pos]; returns its length in bytes (at least 1).
std::size_t decodeAt(std::string_view text, std::size_t pos, char32_t& out) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The lead byte gives the length, and a stray continuation byte counts as one. The next line
    // cuts the length to what is left, so a truncated last sequence is not read past the end.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - pos);
    // Keeps the lead byte's value bits. For U+3000, bytes E3 80 80, the mask is 0x7F >> 3 = 0x0F,
    // leaving 3; two shifts by six give 0x3000.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    out = value;
    return length;
}

constexpr bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::string_view trimmed(std::string_view utf8) {
    // The usual case: printable ASCII at both ends, nothing to trim.
    const auto plainEnd = [](char c) { return c > 0x20 && c < 0x7F; };
    // Empty text must be caught first, as front() and back() need a byte.
    if (utf8.empty() || (plainEnd(utf8.front()) && plainEnd(utf8.back()))) {
        return utf8;
    }
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        char32_t c = 0;
        const auto length = decodeAt(utf8, begin, c);
        if (!isWhiteSpace(c)) {
            break;
        }
        begin += length;
    }
    // Steps back over continuation bytes to a lead byte, then decodes. For 61 C2 A0, start moves
    // from 2 to 1, U+00A0 is dropped and 'a' stops the loop. Text that is all white space ends
    // with end equal to begin.
    std::size_t end = utf8.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && isContinuation(static_cast<unsigned char>(utf8[start]))) {
            --start;
        }
        char32_t c = 0;
        decodeAt(utf8, start, c);
        if (!isWhiteSpace(c)) {
            break;
        }
        end = start;
    }
    return utf8.substr(begin, end - begin);
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char ch : utf8) {
        const auto byte = static_cast<unsigned char>(ch);
        if (isContinuation(byte)) {
            continue;
        }
        // Code points above U+FFFF (four-byte sequences) need a surrogate pair.
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool isUidText(std::string_view text) {
    // Checked on every message: each byte's class against what its place wants, without branches.
    enum : std::uint8_t { hexDigit = 1, dash = 2 };
    // Built at compile time. A byte outside both classes is 0, so it matches no place.
    static constexpr auto byteClass = [] {
        std::array<std::uint8_t, 256> classes{};
        for (unsigned byte = 0; byte < classes.size(); ++byte) {
            classes[byte] = isHex(static_cast<char>(byte)) ? hexDigit : byte == '-' ? dash : 0;
        }
        return classes;
    }();
    static constexpr auto wanted = [] {
        std::array<std::uint8_t, 36> places{};
        for (std::size_t i = 0; i < places.size(); ++i) {
            places[i] = i == 8 || i == 13 || i == 18 || i == 23 ? dash : hexDigit;
        }
        return places;
    }();
    // The loop below indexes 36 bytes unchecked, so the length must be settled first.
    if (text.size() != wanted.size()) {
        return false;
    }
    bool valid = true;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        valid &= (byteClass[static_cast<unsigned char>(text[i])] & wanted[i]) != 0;
    }
    return valid;
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

} // namespace quill::relay
