/*
 * Writes the relay's outgoing frames as raw bytes: a WebSocket text header, and JSON put together
 * from fixed fragments and escaped strings. Each frame type has a counting method and an appending
 * method, which must agree to the byte, because the header carries the payload length and stands
 * before the JSON. Both sides take their escaping from one table, so a change to the escapes
 * reaches the count and the output together.
 */
#include "net/frame_writer.h"

#include <array>
#include <cstdint>

namespace quill::relay {
namespace {

constexpr std::string_view messageStart = R"({"type":"relay.message","id":)";
constexpr std::string_view fromMember = R"(,"from":)";
constexpr std::string_view payloadMember = R"(,"payload":)";
constexpr std::string_view deliveredStart = R"({"type":"relay.delivered","id":)";

/// The short escape of a byte, or 0 if it has none.
constexpr char shortEscape(unsigned char byte) {
    switch (byte) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

/// How many bytes each byte adds when escaped: most add none, so one table look-up per byte decides.
constexpr auto escapeExtraBytes = [] {
    std::array<std::uint8_t, 256> extra{};
    for (unsigned byte = 0; byte < extra.size(); ++byte) {
        const auto b = static_cast<unsigned char>(byte);
        extra[byte] = shortEscape(b) != 0 ? 1 : b < 0x20 ? 5 : 0;
    }
    return extra;
}();

std::uint8_t extraBytes(char c) {
    // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 could become a negative
    // index.
    return escapeExtraBytes[static_cast<unsigned char>(c)];
}

} // namespace

std::size_t jsonStringBytes(std::string_view text) {
    // The 2 is for the quotes. A four-byte text of a, a quote, b and a newline gives 4 + 2 + 1 + 1
    // = 8.
    std::size_t bytes = text.size() + 2;
    for (const char c : text) {
        bytes += extraBytes(c);
    }
    return bytes;
}

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Start of the run of plain bytes not yet copied; runs are appended whole, when an escape or
    // the end of the text is reached.
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (extraBytes(text[i]) == 0) {
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        const char escape = shortEscape(byte);
        out.append(text.substr(plainFrom, i - plainFrom));
        plainFrom = i + 1;
        if (escape != 0) {
            const char pair[] = {'\\', escape};
            out.append(pair, 2);
        } else {
            const char code[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
            out.append(code, 6);
        }
    }
    out.append(text.substr(plainFrom));
    out.push_back('"');
}

void appendTextFrameHeader(std::string& out, std::size_t payloadBytes) {
    std::array<char, 10> header{};
    std::size_t size = 2;
    header[0] = static_cast<char>(0x81); // FIN, text
    // The shortest length form is chosen, as WebSocket requires: up to 125 in the second byte
    // itself, up to 65535 in two more bytes, above that in eight. The mask bit stays clear.
    if (payloadBytes < 126) {
        header[1] = static_cast<char>(payloadBytes);
    } else if (payloadBytes <= 0xFFFF) {
        header[1] = 126;
        // High byte first: 300 is 0x012C, so the header ends in 0x01, 0x2C.
        header[2] = static_cast<char>(payloadBytes >> 8);
        header[3] = static_cast<char>(payloadBytes & 0xFF);
        size = 4;
    } else {
        header[1] = 127;
        const auto length = static_cast<std::uint64_t>(payloadBytes);
        // Also high byte first: 65536 gives 0 0 0 0 0 1 0 0.
        for (int i = 0; i < 8; ++i) {
            header[2 + i] = static_cast<char>((length >> (56 - 8 * i)) & 0xFF);
        }
        size = 10;
    }
    out.append(header.data(), size);
}

// Must mirror appendJson() term by term; the final 1 is the closing brace.
std::size_t MessageFrameParts::jsonBytes() const {
    return messageStart.size() + jsonStringBytes(id) + fromMember.size() + jsonStringBytes(from) +
           (payload ? payloadMember.size() + payload->size() : 0) + 1;
}

void MessageFrameParts::appendJson(std::string& out) const {
    out.append(messageStart);
    appendJsonString(out, id);
    out.append(fromMember);
    appendJsonString(out, from);
    if (payload) {
        out.append(payloadMember);
        out.append(*payload);
    }
    out.push_back('}');
}

std::size_t DeliveredFrameParts::jsonBytes() const {
    return deliveredStart.size() + jsonStringBytes(id) + 1;
}

void DeliveredFrameParts::appendJson(std::string& out) const {
    out.append(deliveredStart);
    appendJsonString(out, id);
    out.push_back('}');
}

} // namespace quill::relay
