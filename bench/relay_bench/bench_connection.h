#pragma once

#include "net/ordered_write_stream.h"
#include "net/tls_stream.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The relay's own TLS layer (OpenSSL on the socket, whole bursts per read), so the load generator spends as
// little CPU per message as the relay.
using BenchSocket =
    boost::beast::websocket::stream<quill::relay::OrderedWriteStream<quill::relay::TlsStream>>;

/// A registered device: its TLS WebSocket and the UID the relay gave it.
struct BenchDevice {
    std::unique_ptr<BenchSocket> socket;
    std::string uid;
    unsigned node = 0; // which of the relays it is connected to
    boost::beast::flat_buffer buffer;
    // Once registered: raw frames read (in[inStart, inEnd)) and to be written.
    std::unique_ptr<char[]> in;
    std::size_t inStart = 0;
    std::size_t inEnd = 0;
    std::string out;
    std::string scratch;
    std::uint32_t maskState = 0x9E3779B9;
};

/// TLS client settings that verify the relays' certificates against the benchmark's CAs.
[[nodiscard]] boost::asio::ssl::context benchTlsContext(const std::vector<std::string>& caFiles);

/// Connects to wss://localhost:port/api/v1/ws and registers. Throws on any failure.
[[nodiscard]] boost::asio::awaitable<std::unique_ptr<BenchDevice>>
connectDevice(boost::asio::io_context& loop, boost::asio::ssl::context& tls, std::uint16_t port);

/// The "id" of a relay frame, or empty; a plain search, as the frames are the relay's own compact JSON.
[[nodiscard]] std::string_view frameId(std::string_view frame);

/// True if the frame is of this type (its first member).
[[nodiscard]] bool frameHasType(std::string_view frame, std::string_view type);
