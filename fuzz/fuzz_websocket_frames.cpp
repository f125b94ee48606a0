// Feeds bytes to the relay's reader of clients' WebSocket frames, whole and in pieces of a size taken from
// the first byte. Both must report the same events, consume no more than they were given, and every message
// must be readable by the quick JSON reader where it lies (its padding after the message).
#include "net/websocket_frame_reader.h"
#include "protocol/plain_send_reader.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quill::relay;

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::vector<std::string> readAll(const std::string& input, std::size_t step) {
    WebSocketFrameReader reader(4096);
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
