#include "bench_wire.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cstring>

namespace asio = boost::asio;

namespace {

constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
// Holds the largest frame the relay sends (64 KiB by default) with room to spare.
constexpr std::size_t readBufferBytes = 256 * 1024;

std::uint32_t nextMask(std::uint32_t& state) {
    // xorshift32: keys differ per frame, as clients should make them, at no cost worth measuring.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

} // namespace

void appendSendJson(std::string& out, std::uint64_t id, std::string_view to, std::size_t payloadBytes) {
    constexpr std::string_view wrapper = R"({"qr_code":""})";
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
    out.append(R"({"type":"relay.send","id":")");
    out.append(digits, end);
    out.append(R"(","to":")");
    out.append(to);
    out.append(R"(","payload":{"qr_code":")");
    out.append(payloadBytes > wrapper.size() ? payloadBytes - wrapper.size() : 1, 'A');
    out.append(R"("}})");
}

void appendClientFrame(std::string& out, std::string_view json, std::uint32_t& state) {
    const auto size = json.size();
    out.push_back(static_cast<char>(0x81)); // FIN, text
    if (size < 126) {
        out.push_back(static_cast<char>(0x80 | size));
    } else if (size <= 0xFFFF) {
        out.push_back(static_cast<char>(0x80 | 126));
        out.push_back(static_cast<char>(size >> 8));
        out.push_back(static_cast<char>(size & 0xFF));
    } else {
        out.push_back(static_cast<char>(0x80 | 127));
        for (int i = 7; i >= 0; --i) {
            out.push_back(static_cast<char>((std::uint64_t(size) >> (8 * i)) & 0xFF));
        }
    }
    const auto mask = nextMask(state);
    char key[4];
    std::memcpy(key, &mask, 4);
    out.append(key, 4);
    const auto start = out.size();
    out.append(json);
    for (std::size_t i = 0; i < size; ++i) {
        out[start + i] = static_cast<char>(out[start + i] ^ key[i & 3]);
    }
}

asio::awaitable<bool> flushFrames(BenchDevice& device) {
    auto& tls = device.socket->next_layer().next_layer(); // the TLS stream under the WebSocket
    auto [error, bytes] = co_await asio::async_write(tls, asio::buffer(device.out), noThrow);
    device.out.clear();
    co_return !error;
}

asio::awaitable<std::optional<std::string_view>> readFrame(BenchDevice& device) {
    auto& tls = device.socket->next_layer().next_layer(); // the TLS stream under the WebSocket
    if (!device.in) {
        device.in = std::make_unique_for_overwrite<char[]>(readBufferBytes);
    }
    for (;;) {
        const auto available = device.inEnd - device.inStart;
        const auto* data = reinterpret_cast<const unsigned char*>(device.in.get() + device.inStart);
        if (available >= 2) {
            const unsigned opcode = data[0] & 0x0F;
            std::size_t length = data[1] & 0x7F;
            std::size_t header = 2;
            if (length == 126 && available >= 4) {
                length = (std::size_t(data[2]) << 8) | data[3];
                header = 4;
            } else if (length == 127 && available >= 10) {
                length = 0;
                for (int i = 0; i < 8; ++i) {
                    length = (length << 8) | data[2 + i];
                }
                header = 10;
            } else if (length >= 126) {
                header = 0; // the length itself is not all here yet
            }
            if (header > 0 && available >= header + length) {
                const std::string_view payload(device.in.get() + device.inStart + header, length);
                device.inStart += header + length;
                if ((data[0] & 0x80) == 0 || opcode == 0x8) {
                    co_return std::nullopt; // the relay never fragments; a close ends the run
                }
                if (opcode == 0x1) {
                    co_return payload;
                }
                continue; // ping or pong: nothing to do within a run
            }
        }
        // Keep the partial frame at the front, then read as much as fits after it.
        std::memmove(device.in.get(), device.in.get() + device.inStart, available);
        device.inStart = 0;
        device.inEnd = available;
        if (available == readBufferBytes) {
            co_return std::nullopt; // larger than any frame the relay sends
        }
        auto [error, bytes] = co_await tls.async_read_some(
            asio::buffer(device.in.get() + available, readBufferBytes - available), noThrow);
        if (error) {
            co_return std::nullopt;
        }
        device.inEnd += bytes;
    }
}
