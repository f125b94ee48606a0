#pragma once

#include "server/relay_options.h"
#include "session/relay_context.h"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <memory>
#include <vector>

namespace quill::relay {

/// The TLS listener: one port for the WebSocket relay, the policy endpoint and the product pages.
/// Each network thread runs its own event loop; accepted connections are spread over them in turn.
class RelayServer {
public:
    /// Loads the certificate and binds the port. Throws std::runtime_error naming the problem.
    RelayServer(const RelayOptions& options, RelayContext& context);
    ~RelayServer();

    /// The bound port (useful with --port 0).
    [[nodiscard]] std::uint16_t port() const;

    /// Serves until stop() or SIGINT/SIGTERM. SIGHUP reloads the policy file.
    void run();

    /// Thread-safe.
    void stop();

    /// The first network thread's event loop (it also accepts connections and handles signals).
    [[nodiscard]] boost::asio::io_context& mainLoop() { return *m_loops.front(); }

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    boost::asio::awaitable<void> acceptConnections();
    boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket);
    void reloadPolicy();

    const RelayOptions& m_options;
    RelayContext& m_context;
    boost::asio::ssl::context m_tls;
    std::vector<std::unique_ptr<boost::asio::io_context>> m_loops;
    std::vector<WorkGuard> m_guards;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::size_t m_nextLoop = 0;
};

} // namespace quill::relay
