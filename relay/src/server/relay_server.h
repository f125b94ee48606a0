#pragma once

#include "server/admin_listener.h"
#include "server/handshake_gate.h"
#include "server/relay_options.h"
#include "session/relay_context.h"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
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
    /// The admin address's bound port; 0 when it is off.
    [[nodiscard]] std::uint16_t adminPort() const { return m_admin ? m_admin->port() : 0; }

    /// Serves until stop() or SIGINT/SIGTERM. SIGHUP reloads the policy file, the web form's files, the
    /// certificate and its key.
    void run();

    /// Thread-safe. Stops accepting, closes the connections (each after what is queued for it has gone out,
    /// within a bound) and ends run().
    void stop();

    /// The first network thread's event loop (it also accepts connections and handles signals; the admin
    /// address has a thread of its own).
    [[nodiscard]] boost::asio::io_context& mainLoop() { return *m_loops.front(); }

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    using Clock = std::chrono::steady_clock;

    boost::asio::awaitable<void> acceptConnections();
    /// Waits for a connection's first byte holding nothing but the socket, then serves it.
    /// Counts a connection on the TLS port while it is held.
    struct OpenConnection {
        explicit OpenConnection(std::atomic<std::int64_t>& count)
            : count(count) {
            count.fetch_add(1, std::memory_order_relaxed);
        }
        ~OpenConnection() { count.fetch_sub(1, std::memory_order_relaxed); }
        OpenConnection(const OpenConnection&) = delete;
        OpenConnection& operator=(const OpenConnection&) = delete;
        std::atomic<std::int64_t>& count;
    };

    boost::asio::awaitable<void> awaitFirstByte(boost::asio::ip::tcp::socket socket,
                                                boost::asio::ip::address peer, HandshakeGate::Pass pass,
                                                std::shared_ptr<OpenConnection> open);
    /// TLS, then plain HTTPS requests or the WebSocket upgrade, which hands the connection to a session.
    boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                                 boost::asio::ip::address peer, HandshakeGate::Pass pass,
                                                 std::shared_ptr<OpenConnection> open,
                                                 Clock::time_point deadline);
    /// Counts a connection refused at the gate; the log hears of refusals once per interval.
    void noteRefused();
    void reportRefused();
    /// Logs the refusals counted since the last line, if any; true if there were.
    bool logRefused();
    /// One connection has sent its close frame; the last one stops the event loops.
    void closedForShutdown();
    void stopLoops();
    void reloadPolicy();
    /// Reads the web form's files again; a tree that does not load leaves the ones in use.
    void reloadWebFiles();
    /// Loads the certificate and key again for new connections; a pair that does not load or match is refused
    /// and the one in use stays.
    void reloadCertificate();
    HttpResponse answerAdmin(const HttpRequest& request);

    const RelayOptions& m_options;
    RelayContext& m_context;
    // Replaced whole on reload; a connection's TLS state keeps the context it started with.
    std::atomic<std::shared_ptr<boost::asio::ssl::context>> m_tls;
    // Before the loops: connections still waiting in them at the end give their places back as they go.
    HandshakeGate m_gate;
    // Connections past their first request until their device is known.
    HandshakeGate m_unauthenticated;
    // Connections on the TLS port now; read by /metrics. Before the loops too, as connections hold counts.
    std::atomic<std::int64_t> m_openConnections{0};
    std::vector<std::unique_ptr<boost::asio::io_context>> m_loops;
    std::vector<WorkGuard> m_guards;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::size_t m_nextLoop = 0;
    // On the first loop only.
    boost::asio::steady_timer m_refusalReport;
    bool m_refusalReportDue = false;
    boost::asio::steady_timer m_shutdownWait;
    std::atomic<bool> m_stopping{false};
    std::int64_t m_baseDescriptors = 0;
    std::unique_ptr<AdminListener> m_admin;
    std::atomic<std::size_t> m_closingForShutdown{0};
};

} // namespace quill::relay
