#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quill::relay {

/// Walks text the validating parser has accepted, checking that each part is in the relay's own compact
/// form. Every check fails closed: an unexpected byte means "not plain", never a guess.
class PlainJsonScanner {
public:
    PlainJsonScanner(std::string_view text, int maxDepth, std::vector<std::string_view>& keys)
        : m_at(text.data())
        , m_end(text.data() + text.size())
        , m_maxDepth(maxDepth)
        , m_keys(keys) {}

    [[nodiscard]] bool atEnd() const { return m_at == m_end; }

    void skipSpace() {
        while (m_at != m_end && isJsonSpace(*m_at)) {
            ++m_at;
        }
    }

    bool consume(char c) {
        if (m_at == m_end || *m_at != c) {
            return false;
        }
        ++m_at;
        return true;
    }

    [[nodiscard]] bool peek(char c) const { return m_at != m_end && *m_at == c; }

    /// A string; raw is its content between the quotes. Only the escapes the relay writes itself pass. The
    /// validating parser has refused raw control characters and broken UTF-8 already.
    bool string(std::string_view& raw, bool& escaped) {
        if (!consume('"')) {
            return false;
        }
        const char* begin = m_at;
        escaped = false;
        for (;;) {
            const auto left = static_cast<std::size_t>(m_end - m_at);
            const auto* quote = static_cast<const char*>(std::memchr(m_at, '"', left));
            if (!quote) {
                return false;
            }
            const auto* backslash =
                static_cast<const char*>(std::memchr(m_at, '\\', static_cast<std::size_t>(quote - m_at)));
            if (!backslash) {
                m_at = quote;
                break;
            }
            escaped = true;
            m_at = backslash;
            if (!escape()) {
                return false;
            }
        }
        raw = std::string_view(begin, static_cast<std::size_t>(m_at - begin));
        return consume('"');
    }

    /// Any value, in compact form only (the payload). depth counts the containers around it.
    bool compactValue(int depth) {
        if (m_at == m_end) {
            return false;
        }
        switch (*m_at) {
        case '{':
            return depth < m_maxDepth && compactObject(depth + 1);
        case '[':
            return depth < m_maxDepth && compactArray(depth + 1);
        case '"': {
            std::string_view raw;
            bool escaped = false;
            return string(raw, escaped);
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return integer();
        }
    }

    /// Any value at the top level, where white space does not matter; the same limits on numbers and escapes.
    bool looseValue(int depth) {
        if (m_at == m_end) {
            return false;
        }
        if (*m_at != '{' && *m_at != '[') {
            return compactValue(depth);
        }
        if (depth >= m_maxDepth) {
            return false;
        }
        const char close = *m_at == '{' ? '}' : ']';
        const bool object = close == '}';
        ++m_at;
        skipSpace();
        if (consume(close)) {
            return true;
        }
        for (;;) {
            if (object) {
                std::string_view key;
                bool escaped = false;
                if (!string(key, escaped)) {
                    return false;
                }
                skipSpace();
                if (!consume(':')) {
                    return false;
                }
                skipSpace();
            }
            if (!looseValue(depth + 1)) {
                return false;
            }
            skipSpace();
            if (consume(close)) {
                return true;
            }
            if (!consume(',')) {
                return false;
            }
            skipSpace();
        }
    }

    [[nodiscard]] const char* position() const { return m_at; }

private:
    // Keys of one payload object compared pair by pair for repeats; larger objects take the full reader.
    static constexpr std::size_t maxPlainObjectKeys = 64;

    static bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

    bool escape() {
        if (m_end - m_at < 2) {
            return false;
        }
        switch (m_at[1]) {
        case '"':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            m_at += 2;
            return true;
        case 'u': {
            // Only control characters without a short escape, in lower-case hex: "\u001d".
            if (m_end - m_at < 6 || m_at[2] != '0' || m_at[3] != '0' || (m_at[4] != '0' && m_at[4] != '1') ||
                !isLowerHex(m_at[5])) {
                return false;
            }
            const int code = (m_at[4] - '0') * 16 + (m_at[5] <= '9' ? m_at[5] - '0' : m_at[5] - 'a' + 10);
            if (code == 0x08 || code == 0x09 || code == 0x0A || code == 0x0C || code == 0x0D) {
                return false;
            }
            m_at += 6;
            return true;
        }
        default:
            return false;
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() ||
            std::memcmp(m_at, word.data(), word.size()) != 0) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    /// An integer that is written back unchanged: no "-0", no fraction or exponent, within 64 bits.
    bool integer() {
        const char* begin = m_at;
        const bool negative = consume('-');
        const char* digits = m_at;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9') {
            ++m_at;
        }
        const auto count = static_cast<std::size_t>(m_at - digits);
        if (count == 0 || (count > 1 && *digits == '0') || (negative && count == 1 && *digits == '0')) {
            return false;
        }
        if (m_at != m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E')) {
            return false;
        }
        if (count < 19) {
            return true;
        }
        if (negative) {
            std::int64_t value = 0;
            const auto result = std::from_chars(begin, m_at, value);
            return result.ec == std::errc() && result.ptr == m_at;
        }
        std::uint64_t value = 0;
        const auto result = std::from_chars(digits, m_at, value);
        return result.ec == std::errc() && result.ptr == m_at;
    }

    bool compactObject(int depth) {
        ++m_at;
        if (consume('}')) {
            return true;
        }
        const auto first = m_keys.size();
        bool plain = true;
        for (;;) {
            std::string_view key;
            bool escaped = false;
            if (!string(key, escaped) || !consume(':')) {
                plain = false;
                break;
            }
            // A repeated key would be dropped by the full reader; such payloads take that path.
            for (std::size_t i = first; i < m_keys.size(); ++i) {
                if (m_keys[i] == key) {
                    plain = false;
                }
            }
            if (!plain || m_keys.size() - first >= maxPlainObjectKeys) {
                plain = false;
                break;
            }
            m_keys.push_back(key);
            if (!compactValue(depth)) {
                plain = false;
                break;
            }
            if (consume('}')) {
                break;
            }
            if (!consume(',')) {
                plain = false;
                break;
            }
        }
        m_keys.resize(first);
        return plain;
    }

    bool compactArray(int depth) {
        ++m_at;
        if (consume(']')) {
            return true;
        }
        for (;;) {
            if (!compactValue(depth)) {
                return false;
            }
            if (consume(']')) {
                return true;
            }
            if (!consume(',')) {
                return false;
            }
        }
    }

    const char* m_at;
    const char* m_end;
    int m_maxDepth;
    std::vector<std::string_view>& m_keys;
};

} // namespace quill::relay
