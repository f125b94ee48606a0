/*
 * Opens the load generator's client connections to a relay and picks fields out of the frames it
 * gets. A device goes through TCP, TLS, the WebSocket handshake and registration in that order,
 * and is handed out only once the relay has given it a uid. The TLS context is made beforehand
 * from the relays' CA files. The two frame helpers search the raw text instead of parsing JSON,
 * which keeps the generator's own cost per message low.
 */
#include "bench_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <stdexcept>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

asio::ssl::context benchTlsContext(const std::vector<std::string>& caFiles) {
    asio::ssl::context tls(asio::ssl::context::tls_client);
    // All CA files go into one trust store, so the same context can verify any of the relays.
    for (const auto& caFile : caFiles) {
        tls.load_verify_file(caFile);
    }
    tls.set_verify_mode(asio::ssl::verify_peer);
    // As the relay sets its side: non-blocking writes may be partial and retried; whole bursts per read.
    SSL_CTX_set_mode(tls.native_handle(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                              SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_read_ahead(tls.native_handle(), 1);
    return tls;
}

asio::awaitable<std::unique_ptr<BenchDevice>> connectDevice(asio::io_context& loop, asio::ssl::context& tls,
                                                            std::uint16_t port) {
    auto device = std::make_unique<BenchDevice>();
    asio::ip::tcp::socket tcp(loop);
    co_await tcp.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                               asio::use_awaitable);
    // Without this, Nagle's algorithm could hold back small frames and distort the measured
    // latency.
    tcp.set_option(asio::ip::tcp::no_delay(true));
    quill::relay::TlsStream tlsStream(std::move(tcp), tls.native_handle(), false);
    tlsStream.setPeerName("localhost");
    // as_tuple returns the error instead of throwing it, so the exception below can say which
    // stage failed.
    auto [error, ignored] = co_await tlsStream.async_handshake(asio::as_tuple(asio::use_awaitable));
    if (error) {
        throw std::runtime_error("TLS handshake failed: " + error.message());
    }
    device->socket = std::make_unique<BenchSocket>(std::move(tlsStream));
    auto& socket = *device->socket;
    socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // Each message goes out as a single WebSocket frame.
    socket.auto_fragment(false);
    socket.text(true);
    co_await socket.async_handshake("localhost:" + std::to_string(port), "/api/v1/ws", asio::use_awaitable);

    const std::string registration =
        R"({"type":"relay.register","client":{"platform":"linux","version":"1.0.0","build":1}})";
    co_await socket.async_write(asio::buffer(registration), asio::use_awaitable);
    co_await socket.async_read(device->buffer, asio::use_awaitable);
    const auto identity = nlohmann::json::parse(beast::buffers_to_string(device->buffer.data()));
    // Reads append to this buffer, so the identity has to be removed before the next message comes
    // in.
    device->buffer.consume(device->buffer.size());
    if (identity.value("type", "") != "relay.identity") {
        throw std::runtime_error("registration refused: " + identity.dump());
    }
    device->uid = identity.at("uid").get<std::string>();
    co_return device;
}

// The result points into the frame and is valid only as long as the frame's bytes are. For
// {"type":"x","id":"abc"} it is abc. The key's opening quote keeps "uid" from matching.
std::string_view frameId(std::string_view frame) {
    constexpr std::string_view key = R"("id":")";
    const auto start = frame.find(key);
    if (start == std::string_view::npos) {
        return {};
    }
    const auto begin = start + key.size();
    const auto end = frame.find('"', begin);
    return end == std::string_view::npos ? std::string_view{} : frame.substr(begin, end - begin);
}

// Matches only compact JSON with the type as its first key. The closing quote is checked too, so
// "relay.id" does not match "relay.identity".
bool frameHasType(std::string_view frame, std::string_view type) {
    constexpr std::string_view prefix = R"({"type":")";
    return frame.starts_with(prefix) && frame.substr(prefix.size()).starts_with(type) &&
           frame.substr(prefix.size() + type.size()).starts_with('"');
}
