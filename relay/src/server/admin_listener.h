#pragma once

#include "http/http_routes.h"
#include "server/handshake_gate.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace quill::relay {

/// Where operators scrape and probe: plain HTTP on an address of its own (the loopback by default), apart
/// from the public TLS port. Small requests only, each within a time limit, one request a connection, and few
/// connections at once, few of them from one source: it is still a socket anyone who reaches the address can
/// open. A newcomer always gets in: when there is no room, the oldest connection still waiting for its
/// request (of its own source, or of the source holding the most) is reset. Runs on one event loop.
class AdminListener {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    /// Binds address:port (0 picks a free port). Throws std::runtime_error naming the problem.
    /// The handler runs on the listener's thread.
    AdminListener(const std::string& address, std::uint16_t port, Handler handler);
    ~AdminListener() { stop(); }
    AdminListener(const AdminListener&) = delete;
    AdminListener& operator=(const AdminListener&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    /// Serves on its own thread until stop() (so /readyz answers while the relay drains).
    void start();
    /// Stops serving and waits for the thread; not from the handler.
    void stop();

private:
    boost::asio::awaitable<void> acceptConnections();
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket, HandshakeGate::Pass pass);

    // Connections until their request is read whole. Before the loop: connections still in it when it goes
    // give their places back.
    HandshakeGate m_waiting;
    boost::asio::io_context m_loop{1};
    boost::asio::ip::tcp::acceptor m_acceptor;
    Handler m_handler;
    std::thread m_thread;
};

} // namespace quill::relay
