/*
 * Turns the bytes received from a client into one event per call of next(), and builds the control
 * frames the server sends back. Each call judges the header first, waits for the whole frame, and
 * only then unmasks the payload where it lies. Fragments gather in m_fragments while m_inMessage
 * is set, and a joined message stays there until the following call clears it. A payload must
 * therefore be used up before next() runs again, and the consumed bytes dropped, or the same bytes
 * would be unmasked twice.
 */
#include "net/websocket_frame_reader.h"

#include <algorithm>
#include <cstring>
#include <simdjson.h>

namespace quill::relay {
namespace {

constexpr std::uint8_t continuation = 0x0;
constexpr std::uint8_t text = 0x1;
constexpr std::uint8_t binary = 0x2;
constexpr std::uint8_t close = 0x8;
constexpr std::uint8_t ping = 0x9;
constexpr std::uint8_t pong = 0xA;
constexpr std::size_t maxControlPayload = 125;
static_assert(WebSocketFrameReader::paddingBytes >= simdjson::SIMDJSON_PADDING);

// consumed stays 0 and the payload empty: a failure ends the reading, so only the close code
// matters.
WebSocketEvent failure(WebSocketFailure code) {
    return {WebSocketEvent::Kind::failed, {}, false, static_cast<std::uint16_t>(code), 0};
}

/// XORs data with the 4-byte key, eight bytes at a time where it can.
void unmask(char* data, std::size_t size, const unsigned char key[4]) {
    unsigned char keyBytes[8]; // the key twice, in memory order, whatever the machine's byte order
    for (std::size_t i = 0; i < 8; ++i) {
        keyBytes[i] = key[i % 4];
    }
    std::uint64_t wide;
    std::memcpy(&wide, keyBytes, 8);
    std::size_t i = 0;
    // i stays a multiple of 8 here, so the tail loop picks up the key in step. With 11 bytes, one
    // word covers 0 to 7 and the tail takes 8 to 10 with key bytes 0 to 2.
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        // The payload can start at any address, so words go through memcpy instead of a cast
        // pointer.
        std::memcpy(&word, data + i, 8);
        word ^= wide;
        std::memcpy(data + i, &word, 8);
    }
    for (; i < size; ++i) {
        data[i] = static_cast<char>(data[i] ^ static_cast<char>(key[i % 4]));
    }
}

bool validUtf8(std::string_view bytes) {
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

} // namespace

bool isValidCloseCode(std::uint16_t code) {
    if (code >= 3000 && code <= 4999) {
        return true; // registered and private-use codes
    }
    switch (code) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1011:
    case 1012:
    case 1013:
    case 1014:
        return true;
    // Refuses, among others, 1005, 1006 and 1015, which stand for conditions an endpoint reports
    // locally and must not appear in a frame.
    default:
        return false;
    }
}

WebSocketEvent WebSocketFrameReader::next(std::span<char> input) {
    // The joined message handed out last time is dropped only now, because its payload pointed
    // into this buffer. It must go before the size check below, which counts what the buffer
    // holds.
    if (m_deliveredFragments) {
        m_deliveredFragments = false;
        m_fragments.clear();
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
    if (input.size() < 2) {
        return {};
    }
    const bool fin = (bytes[0] & 0x80) != 0;
    const std::uint8_t opcode = bytes[0] & 0x0F;
    const bool masked = (bytes[1] & 0x80) != 0;
    if ((bytes[0] & 0x70) != 0 || !masked) { // no extension was agreed; clients must mask
        return failure(WebSocketFailure::protocolError);
    }
    const bool control = (opcode & 0x8) != 0;
    if (control ? opcode != close && opcode != ping && opcode != pong
                : opcode != continuation && opcode != text && opcode != binary) {
        return failure(WebSocketFailure::protocolError);
    }
    std::uint64_t length = bytes[1] & 0x7F;
    std::size_t header = 2;
    // The length markers 126 and 127 are above the limit too, so a control frame never reaches the
    // extended length branches.
    if (control && (!fin || length > maxControlPayload)) {
        return failure(WebSocketFailure::protocolError);
    }
    if (length == 126) {
        header = 4;
        if (input.size() < header) {
            return {};
        }
        length = (std::uint64_t{bytes[2]} << 8) | bytes[3];
        if (length < 126) {
            return failure(WebSocketFailure::protocolError); // not the shortest form
        }
    } else if (length == 127) {
        header = 10;
        if (input.size() < header) {
            return {};
        }
        length = 0;
        for (std::size_t i = 2; i < 10; ++i) {
            length = (length << 8) | bytes[i];
        }
        // Eight-byte lengths must have the top bit clear and be too big for two bytes, so 65536 is
        // the smallest one accepted.
        if ((length >> 63) != 0 || length <= 0xFFFF) {
            return failure(WebSocketFailure::protocolError);
        }
    }
    if (!control) {
        if ((opcode == continuation) != m_inMessage) { // a fragment with no message, or a message inside one
            return failure(WebSocketFailure::protocolError);
        }
        // Uses the announced length, so an oversized message is refused before its payload has
        // arrived. With a limit of 100 and 60 bytes held, a fragment of 40 passes and one of 41
        // fails.
        if (length > m_maxMessageBytes || m_fragments.size() + length > m_maxMessageBytes) {
            return failure(WebSocketFailure::tooBig);
        }
    }
    header += 4; // the mask key
    // The subtraction runs only once the header is known to fit, so it can't wrap below zero.
    if (input.size() < header || input.size() - header < length) {
        return {};
    }
    // The cast loses nothing: the length is at most 125 for a control frame and at most
    // m_maxMessageBytes, itself a size_t, for the rest.
    const auto size = static_cast<std::size_t>(length);
    char* payload = input.data() + header;
    unmask(payload, size, bytes + header - 4);
    WebSocketEvent event;
    event.consumed = header + size;
    std::string_view data(payload, size);

    if (control) {
        event.payload = data;
        if (opcode == ping) {
            event.kind = WebSocketEvent::Kind::ping;
        } else if (opcode == pong) {
            event.kind = WebSocketEvent::Kind::pong;
        } else {
            // A close payload is either empty or starts with a two-byte code, so a single byte
            // can't be right.
            if (size == 1) {
                return failure(WebSocketFailure::protocolError);
            }
            event.kind = WebSocketEvent::Kind::close;
            if (size >= 2) {
                // High byte first: 0x03 0xE8 gives 1000. The unsigned casts keep a byte such as
                // 0xE8 from turning negative where char is signed.
                event.closeCode = static_cast<std::uint16_t>((static_cast<unsigned char>(data[0]) << 8) |
                                                             static_cast<unsigned char>(data[1]));
                event.payload = data.substr(2);
                if (!isValidCloseCode(event.closeCode)) {
                    return failure(WebSocketFailure::protocolError);
                }
                if (!validUtf8(event.payload)) {
                    return failure(WebSocketFailure::badPayload);
                }
            }
        }
        return event;
    }

    // Continuation frames carry no type of their own, so the first frame's type holds until the
    // message ends.
    if (opcode != continuation) {
        m_binary = opcode == binary;
    }
    if (fin && !m_inMessage) {
        event.payload = data; // the whole message in one frame: handed on where it lies
    } else {
        m_inMessage = !fin;
        // Room for the padding a reader of the message may rely on.
        m_fragments.reserve(m_fragments.size() + size + paddingBytes);
        m_fragments.append(data);
        if (!fin) {
            event.kind = WebSocketEvent::Kind::fragment;
            return event;
        }
        m_deliveredFragments = true;
        event.payload = m_fragments;
    }
    event.kind = WebSocketEvent::Kind::message;
    event.binary = m_binary;
    // Checked on the whole message, since a character may be split between two fragments.
    if (!m_binary && !validUtf8(event.payload)) {
        return failure(WebSocketFailure::badPayload);
    }
    return event;
}

void WebSocketFrameReader::releaseMemory() {
    if (!m_inMessage) {
        // Swapping with an empty string frees the storage, where clear() would keep the capacity.
        // This also ends the life of a joined message's payload, so call it after handling the
        // event.
        std::string().swap(m_fragments);
        m_deliveredFragments = false;
    }
}

std::string controlFrame(std::uint8_t opcode, std::string_view payload) {
    payload = payload.substr(0, maxControlPayload);
    std::string frame;
    frame.reserve(2 + payload.size());
    // 0x80 is the final-frame bit. The cut to 125 bytes lets the length fit the second byte with
    // its mask bit clear.
    frame.push_back(static_cast<char>(0x80 | opcode));
    frame.push_back(static_cast<char>(payload.size()));
    frame.append(payload);
    return frame;
}

std::string closeFrame(std::uint16_t code, std::string_view reason) {
    if (code == 0) {
        return controlFrame(close, {});
    }
    // The code takes two bytes, high byte first (1002 becomes 0x03 0xEA), which leaves 123 for the
    // reason.
    std::string payload;
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload.append(reason.substr(0, maxControlPayload - 2));
    return controlFrame(close, payload);
}

} // namespace quill::relay
