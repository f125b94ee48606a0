// Feeds bytes to the relay's reader of clients' WebSocket frames, whole and in pieces of a size taken from
// the first byte. Both must report the same events, consume no more than they were given, and every message
// must be readable by the quick JSON reader where it lies (its padding after the message). Text is checked
// against a UTF-8 reader of the harness's own: the reader must refuse a text message (1007) at the first
// fragment that can no longer begin valid UTF-8, and not before.
#include "net/websocket_frame_reader.h"
#include "protocol/plain_send_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace quill::relay;

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

/// UTF-8 read a byte at a time: how many continuation bytes are still due, and the range the next one must
/// be in (the table of RFC 3629, written out).
class Utf8Prefix {
public:
    /// False once the bytes so far can no longer begin valid UTF-8.
    bool add(std::string_view bytes) {
        for (const auto c : bytes) {
            take(static_cast<unsigned char>(c));
        }
        return !m_failed;
    }
    [[nodiscard]] bool complete() const { return !m_failed && m_due == 0; }

private:
    void expect(int due, unsigned char low, unsigned char high) {
        m_due = due;
        m_low = low;
        m_high = high;
    }
    void take(unsigned char c) {
        if (m_failed) {
            return;
        }
        if (m_due > 0) {
            m_failed = c < m_low || c > m_high;
            expect(m_due - 1, 0x80, 0xBF);
        } else if (c >= 0x80) {
            if (c >= 0xC2 && c <= 0xDF) {
                expect(1, 0x80, 0xBF);
            } else if (c == 0xE0) {
                expect(2, 0xA0, 0xBF);
            } else if (c == 0xED) {
                expect(2, 0x80, 0x9F);
            } else if (c >= 0xE1 && c <= 0xEF) {
                expect(2, 0x80, 0xBF);
            } else if (c == 0xF0) {
                expect(3, 0x90, 0xBF);
            } else if (c >= 0xF1 && c <= 0xF3) {
                expect(3, 0x80, 0xBF);
            } else if (c == 0xF4) {
                expect(3, 0x80, 0x8F);
            } else {
                m_failed = true;
            }
        }
    }

    int m_due = 0;
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xBF;
    bool m_failed = false;
};

/// The data frame at the start of a client's input, unmasked (the reader unmasks in place): its opcode, fin
/// bit and payload; opcode -1 if the input does not hold a whole frame.
struct DataFrame {
    int opcode = -1;
    bool fin = false;
    std::string_view payload;
};

DataFrame frameAt(const char* bytes, std::size_t held) {
    if (held < 2) {
        return {};
    }
    const auto first = static_cast<unsigned char>(bytes[0]);
    const auto second = static_cast<unsigned char>(bytes[1]);
    std::uint64_t length = second & 0x7F;
    std::size_t header = 2;
    if (length >= 126) {
        header = length == 126 ? 4 : 10;
        if (held < header) {
            return {};
        }
        length = 0;
        for (std::size_t i = 2; i < header; ++i) {
            length = (length << 8) | static_cast<unsigned char>(bytes[i]);
        }
    }
    header += 4;
    if (held < header || held - header < length) {
        return {};
    }
    return {first & 0x0F, (first & 0x80) != 0, std::string_view(bytes + header, length)};
}

std::vector<std::string> readAll(const std::string& input, std::size_t step) {
    using Kind = WebSocketEvent::Kind;
    WebSocketFrameReader reader(4096);
    Utf8Prefix text;
    bool inText = false; // a fragmented text message is under way
    std::vector<std::string> events;
    std::vector<char> buffer; // what is held, then the padding a connection's input buffer keeps
    std::size_t held = 0;
    std::size_t fed = 0;
    while (fed < input.size()) {
        const auto more = std::min(step, input.size() - fed);
        buffer.resize(held + more + WebSocketFrameReader::paddingBytes);
        std::copy_n(input.data() + fed, more, buffer.data() + held);
        held += more;
        fed += more;
        for (;;) {
            const auto event = reader.next({buffer.data(), held});
            if (event.kind == WebSocketEvent::Kind::needMore) {
                break;
            }
            require(event.consumed <= held &&
                    (event.consumed > 0) == (event.kind != WebSocketEvent::Kind::failed));
            const auto frame = frameAt(buffer.data(), held);
            const bool dataFrame = frame.opcode == 0x0 || frame.opcode == 0x1 || frame.opcode == 0x2;
            if (dataFrame && (event.kind == Kind::fragment || event.kind == Kind::message ||
                              (event.kind == Kind::failed && event.closeCode == 1007))) {
                if (frame.opcode != 0x0) {
                    text = Utf8Prefix{};
                    inText = frame.opcode == 0x1;
                }
                if (inText) {
                    const bool valid = text.add(frame.payload) && (!frame.fin || text.complete());
                    require(valid == (event.kind != Kind::failed));
                }
            }
            if (event.kind == WebSocketEvent::Kind::message) {
                (void)readPlainSend(event.payload, 32, true);
            }
            events.push_back(std::to_string(static_cast<int>(event.kind)) + ":" +
                             std::to_string(event.closeCode) + ":" + std::string(event.payload));
            if (event.kind == WebSocketEvent::Kind::failed || event.kind == WebSocketEvent::Kind::close) {
                return events;
            }
            std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(event.consumed), buffer.end(),
                      buffer.begin());
            held -= event.consumed;
        }
    }
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t step = data[0] % 32 + 1;
    require(readAll(input, input.size() + 1) == readAll(input, step));
    return 0;
}
