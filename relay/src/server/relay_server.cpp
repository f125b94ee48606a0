/*
 * Accepts TCP connections, takes each through a first-byte wait, a TLS handshake and its first
 * request, then answers plain HTTPS requests or hands the stream to a WebSocket session.
 * acceptConnections runs on the first event loop and spawns awaitFirstByte on the loop picked for
 * the connection, where it continues into serveConnection. Two gates bound the connections at the
 * early stages and may reset an older one to admit a newcomer. Shutdown and refusal reporting keep
 * their state on the first loop, so code on other threads posts to it. A reload builds its
 * replacement first and swaps it in whole.
 */
#include "server/relay_server.h"

#include "http/http_routes.h"
#include "http/web_routes.h"
#include "net/tls_stream.h"
#include "server/admin_pages.h"
#include "server/tls_context.h"
#include "server/web_root.h"
#include "session/relay_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <openssl/ssl.h>
#include <thread>

namespace quill::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so timeouts and lost peers are handled as ordinary results.
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view webSocketPath = "/api/v1/ws";
constexpr std::size_t maxRequestHeaderBytes = 8 * 1024;
// A large file of the web form gets this much time on top of a request's limit: a phone on a slow network
// still loads it, and a client that reads slower than this still cannot hold a connection for long.
constexpr std::size_t slowestReadBytesPerSecond = 16 * 1024;
// Connections refused at the gate are logged as a count at most this often.
constexpr auto refusalReportInterval = std::chrono::seconds(10);

/// Closes a socket when a deadline passes. Safe to outlive: once cleared or destroyed it touches nothing.
class SocketDeadline {
public:
    // The socket is held by plain pointer, so it must stay in place until clear() or the
    // destructor runs; moving it away first would leave the timer with a stale target.
    explicit SocketDeadline(tcp::socket& socket)
        : m_state(std::make_shared<State>(socket)) {}
    ~SocketDeadline() { clear(); }
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    // Calling this again replaces the earlier deadline: expires_at cancels the pending wait, whose
    // handler then sees an error and leaves the socket open. The handler shares ownership of the
    // state, so it can still run after this object is gone.
    void set(std::chrono::steady_clock::time_point when) {
        m_state->timer.expires_at(when);
        m_state->timer.async_wait([state = m_state](boost::system::error_code error) {
            if (!error && state->socket) {
                boost::system::error_code ignored;
                state->socket->close(ignored);
            }
        });
    }

    // The pointer is dropped before the cancel because an expired wait may already be queued
    // without an error, and cancel() cannot take that one back. Its handler then finds no socket
    // to close.
    void clear() {
        m_state->socket = nullptr;
        m_state->timer.cancel();
    }

private:
    struct State {
        explicit State(tcp::socket& s)
            : socket(&s)
            , timer(s.get_executor()) {}
        tcp::socket* socket;
        asio::steady_timer timer;
    };
    std::shared_ptr<State> m_state;
};

/// Reset rather than closed in order, so a flood leaves no connections lingering in the kernel.
template <class Socket> void resetSocket(Socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

// Builds the completion handler for co_spawn, which passes a null exception_ptr when the coroutine
// ended normally. Both the log and the text behind `what` are kept by reference, so they must
// outlive the coroutine.
auto logFailure(RelayLog& log, const char* what) {
    return [&log, what](std::exception_ptr failure) {
        if (!failure) {
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log.error(what, {{"reason", e.what()}});
        }
    };
}

} // namespace

// Keeps references to options and context, so both must outlive the server. The certificate is
// loaded before the port is opened, so a bad one stops the start without listening.
// options.threads must be at least 1, since the acceptor and timers take the first loop.
RelayServer::RelayServer(const RelayOptions& options, RelayContext& context)
    : m_options(options)
    , m_context(context)
    , m_tls(makeTlsContext(options))
    , m_gate(options.handshake)
    , m_unauthenticated(options.unauthenticated)
    , m_loops([&] {
        std::vector<std::unique_ptr<asio::io_context>> loops;
        for (unsigned i = 0; i < options.threads; ++i) {
            loops.push_back(std::make_unique<asio::io_context>(1));
        }
        return loops;
    }())
    , m_acceptor(*m_loops.front())
    , m_refusalReport(*m_loops.front())
    , m_shutdownWait(*m_loops.front()) {
    // Without a guard, run() on a loop that has no connection yet would return at once. With them,
    // the loops end through stopLoops().
    for (auto& loop : m_loops) {
        m_guards.emplace_back(loop->get_executor());
    }
    boost::system::error_code error;
    const auto address = asio::ip::make_address(options.listenAddress, error);
    if (error) {
        throw std::runtime_error("bad listen address " + options.listenAddress);
    }
    const tcp::endpoint endpoint(address, options.port);
    m_acceptor.open(endpoint.protocol());
    // Lets a restarted relay bind while connections of its predecessor still linger in the kernel.
    m_acceptor.set_option(asio::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint, error);
    if (error) {
        throw std::runtime_error("cannot listen on " + options.listenAddress + ":" +
                                 std::to_string(options.port) + ": " + error.message());
    }
    m_acceptor.listen(asio::socket_base::max_listen_connections);
    if (options.admin) {
        m_admin = std::make_unique<AdminListener>(
            options.admin->address, options.admin->port,
            [this](const HttpRequest& request) { return answerAdmin(request); });
    }
}

// Members go in reverse order of declaration, so the admin listener, whose callback uses this
// object, is destroyed before the state it reads.
RelayServer::~RelayServer() = default;

// Asks the socket rather than the options, so a configured port 0 gives the number the system
// chose. Once stop() has closed the acceptor, local_endpoint() throws.
std::uint16_t RelayServer::port() const {
    return m_acceptor.local_endpoint().port();
}

void RelayServer::run() {
    auto& mainLoop = *m_loops.front();
    // Set before the admin listener starts, because answerAdmin reads this plain integer from the
    // admin side.
    m_baseDescriptors = countOpenDescriptors();
    asio::co_spawn(mainLoop, acceptConnections(), logFailure(m_context.log, "accept_failed"));
    if (m_admin) {
        m_admin->start();
    }

    asio::signal_set stopSignals(mainLoop, SIGINT, SIGTERM);
    stopSignals.async_wait([this](boost::system::error_code error, int signal) {
        if (!error) {
            m_context.log.info("stopping", {{"signal", signal}});
            stop();
        }
    });
    asio::signal_set reloadSignal(mainLoop, SIGHUP);
    // A signal wait fires once, so the handler arms itself again after each reload. It refers to
    // locals of run(), which stay alive while the main loop can call it.
    std::function<void(boost::system::error_code, int)> onReload = [&](boost::system::error_code error, int) {
        if (!error) {
            reloadPolicy();
            reloadWebFiles();
            reloadCertificate();
            reloadSignal.async_wait(onReload);
        }
    };
    reloadSignal.async_wait(onReload);

    // The calling thread runs the first loop itself, so four loops need three extra threads and a
    // single loop needs none.
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < m_loops.size(); ++i) {
        threads.emplace_back([loop = m_loops[i].get()] { loop->run(); });
    }
    mainLoop.run();
    for (auto& thread : threads) {
        thread.join();
    }
    if (m_admin) {
        m_admin->stop(); // it answers until the relay's own loops are done
    }
}

// The work is posted so that the acceptor, the timers and the check for a repeated call are
// handled on the first loop, whichever thread asks. Closing the acceptor also ends the wait in
// acceptConnections.
void RelayServer::stop() {
    asio::post(*m_loops.front(), [this] {
        if (m_stopping) {
            return;
        }
        m_stopping = true; // /readyz says so from now on
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        logRefused(); // what the last interval counted
        // Each connection sends its close frame once what is queued for it has gone out; the loops stop when
        // all have, or when the limit is reached.
        const auto sessions = m_context.sessions.sessions();
        // The extra one belongs to this function, so sessions that finish during the loop below
        // cannot bring the count to zero before the others were asked. With two sessions it starts
        // at 3, their callbacks leave 1, and the call at the end makes it 0. With no sessions that
        // call alone ends the wait.
        m_closingForShutdown = sessions.size() + 1;
        for (const auto& session : sessions) {
            session->shutDown([this] { closedForShutdown(); });
        }
        m_shutdownWait.expires_after(m_options.drainTime);
        m_shutdownWait.async_wait([this](boost::system::error_code error) {
            if (!error) {
                stopLoops();
            }
        });
        closedForShutdown();
    });
}

void RelayServer::closedForShutdown() {
    // The decrement is atomic, so with callbacks from several threads just one sees zero. It posts
    // because stopLoops touches a timer of the first loop.
    if (--m_closingForShutdown == 0) {
        asio::post(*m_loops.front(), [this] { stopLoops(); });
    }
}

// Reached when the last session has closed or when the drain time is up. stop() makes run() return
// despite the work guards and may be called across threads; handlers that have not run yet are
// left in their loops.
void RelayServer::stopLoops() {
    m_shutdownWait.cancel();
    for (auto& loop : m_loops) {
        loop->stop();
    }
}

// Must run on the first loop, which owns the flag and the timer. While a report is due nothing is
// done here, since the gates keep the counts until the timer collects them.
void RelayServer::noteRefused() {
    if (!m_refusalReportDue) {
        reportRefused(); // the first of a flood at once, the rest as counts per interval
    }
}

bool RelayServer::logRefused() {
    const auto refused = m_gate.takeRefused();
    const auto unknown = m_unauthenticated.takeRefused();
    if (refused.count() == 0 && unknown.count() == 0) {
        return false;
    }
    m_context.log.warning("connections_refused", {{"over_total", refused.overTotal},
                                                  {"over_source", refused.overSource},
                                                  {"on_their_way_in", m_gate.count()},
                                                  {"unauthenticated_over_total", unknown.overTotal},
                                                  {"unauthenticated_over_source", unknown.overSource},
                                                  {"unauthenticated", m_unauthenticated.count()}});
    return true;
}

// Repeats itself as long as each interval brought refusals. A first refusal at 0 s is logged at
// once and those up to 10 s share one line; if the next interval is quiet, the line at 20 s is
// left out, the timer rests and a later refusal is again logged at once.
void RelayServer::reportRefused() {
    m_refusalReportDue = logRefused();
    if (!m_refusalReportDue) {
        return;
    }
    m_refusalReport.expires_after(refusalReportInterval);
    m_refusalReport.async_wait([this](boost::system::error_code error) {
        if (!error) {
            reportRefused();
        }
    });
}

// Runs for the admin listener while the loops are working, hence the atomic loads. A relay without
// a cluster passes nullopt, which keeps "no cluster" apart from "cluster not available".
HttpResponse RelayServer::answerAdmin(const HttpRequest& request) {
    const auto* cluster = m_context.cluster;
    return answerAdminRequest(
        request, AdminState{m_context.metrics, m_openConnections.load(std::memory_order_relaxed),
                            m_baseDescriptors, m_context.store.reachable(),
                            cluster ? std::optional(cluster->available()) : std::nullopt, m_stopping.load()});
}

void RelayServer::reloadCertificate() {
    try {
        auto tls = makeTlsContext(m_options);
        // Taken before the move below, which leaves `tls` empty.
        const auto fingerprint = certificateFingerprint(*tls);
        m_tls.store(std::move(tls));
        m_context.log.info("certificate_reloaded", {{"sha256", fingerprint}});
    } catch (const std::exception& e) {
        m_context.log.error("certificate_reload_failed", {{"reason", e.what()}});
    }
}

// A table that fails to load throws before the store, so the policies in use stay. The platform
// count is read before the table is moved away.
void RelayServer::reloadPolicy() {
    try {
        auto table =
            std::make_shared<const ClientPolicyTable>(ClientPolicyTable::fromFile(m_options.policyFile));
        const auto platforms = table->platformCount();
        m_context.policies.store(std::move(table));
        m_context.log.info("policy_reloaded", {{"platforms", platforms}});
    } catch (const std::exception& e) {
        m_context.log.error("policy_reload_failed", {{"reason", e.what()}});
    }
}

void RelayServer::reloadWebFiles() {
    if (auto files = reloadWebRoot(m_options, m_context.log)) {
        m_context.webFiles.store(std::move(files));
    }
}

asio::awaitable<void> RelayServer::acceptConnections() {
    asio::steady_timer pause(*m_loops.front());
    for (;;) {
        // Loops are taken in turn: with three, connections go to 0, 1, 2, then 0 again. The socket
        // is created on the chosen loop although the accept itself completes on the first one.
        auto& loop = *m_loops[m_nextLoop];
        m_nextLoop = (m_nextLoop + 1) % m_loops.size();
        auto [error, socket] = co_await m_acceptor.async_accept(loop, noThrow);
        // The second test catches an accept that had already succeeded when stop() closed the
        // acceptor.
        if (error == asio::error::operation_aborted || !m_acceptor.is_open()) {
            co_return;
        }
        if (error) {
            // Usually out of file descriptors: wait for connections to end instead of spinning.
            m_context.log.warning("accept_failed", {{"reason", error.message()}});
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(noThrow);
            continue;
        }
        // The peer can be gone before its address is read. Such a socket gets an empty pass and is
        // dropped without being noted as a refusal.
        boost::system::error_code gone;
        const auto peer = socket.remote_endpoint(gone).address();
        auto pass = gone ? HandshakeGate::Pass{} : m_gate.enter(peer);
        if (!pass) {
            resetSocket(socket);
            if (!gone) {
                noteRefused();
            }
            continue;
        }
        // This connection got in at the expense of an older one, and that loss is reported like a
        // refusal.
        if (pass.madeRoom()) {
            noteRefused();
        }
        asio::co_spawn(loop,
                       awaitFirstByte(std::move(socket), peer, std::move(pass),
                                      std::make_shared<OpenConnection>(m_openConnections)),
                       logFailure(m_context.log, "connection_failed"));
    }
}

// The parameters are taken by value because the coroutine outlives the loop turn in
// acceptConnections that spawned it.
asio::awaitable<void> RelayServer::awaitFirstByte(tcp::socket socket, asio::ip::address peer,
                                                  HandshakeGate::Pass pass,
                                                  std::shared_ptr<OpenConnection> open) {
    const auto accepted = Clock::now();
    const auto handshakeTimeout = m_context.limits.handshakeTimeout;
    {
        // No TLS state yet: a connection that never speaks costs only its socket and this wait.
        SocketDeadline firstByte(socket);
        // Whichever limit is shorter applies. The enclosing block ends this deadline before the
        // socket is moved on.
        firstByte.set(accepted + std::min(m_options.handshake.firstByteTimeout, handshakeTimeout));
        // The gate may take this connection's place back for a newcomer while it waits.
        const auto where = std::make_shared<tcp::socket*>(&socket);
        // The gate may call this from another thread, so the reset is posted to the socket's own
        // loop. The weak pointer, and the null written after the wait, turn a late reset into a
        // no-op once the socket has moved on or gone. A false result means the place is already
        // lost.
        if (!pass.onReset([where = std::weak_ptr(where), executor = socket.get_executor()] {
                asio::post(executor, [where] {
                    if (const auto socket = where.lock(); socket && *socket) {
                        resetSocket(**socket);
                    }
                });
            })) {
            co_return;
        }
        // Waits for readability without reading, so the first bytes stay in the kernel for the TLS
        // handshake.
        auto [error] = co_await socket.async_wait(tcp::socket::wait_read, noThrow);
        *where = nullptr;
        if (error || !socket.is_open()) {
            co_return;
        }
    }
    // Counted from the accept, so waiting uses up handshake time. With a 10 s handshake limit and
    // a 3 s first-byte limit, a byte after 2 s leaves 8 s; when crowded, the deadline moves from
    // 10 s to 5 s.
    auto deadline = accepted + handshakeTimeout;
    if (pass.crowded()) {
        // Many on their way in: a handshake begun now gets only as long as a first byte would have.
        deadline = std::min(deadline, Clock::now() + m_options.handshake.firstByteTimeout);
    }
    co_await serveConnection(std::move(socket), peer, std::move(pass), std::move(open), deadline);
}

asio::awaitable<void> RelayServer::serveConnection(tcp::socket socket, asio::ip::address peer,
                                                   HandshakeGate::Pass pass,
                                                   std::shared_ptr<OpenConnection> open,
                                                   Clock::time_point deadline) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // The context is picked here rather than at accept, so a connection that was waiting during a
    // reload gets the new certificate.
    TlsStream stream(std::move(socket), m_tls.load()->native_handle(), true);
    stream.holdWhileOpen(std::move(open)); // counted until the stream, here or in its session, is gone
    // The hook set in awaitFirstByte went dead when the socket moved, so the gate needs one that
    // reaches the stream.
    if (!pass.onReset(stream.resetter())) {
        co_return; // its place was taken back for a newcomer
    }
    // Declared after the stream so that it is destroyed first and never points at a socket that is
    // gone.
    SocketDeadline timeLimit(stream.next_layer());

    timeLimit.set(deadline);
    if (auto [error, bytes] = co_await stream.async_handshake(noThrow); error) {
        m_context.log.debug("tls_handshake_failed", {{"reason", error.message()}});
        co_return;
    }
    // Lives across requests because a read may take in more than one message; the surplus serves
    // the next request or becomes the first WebSocket frames.
    beast::flat_buffer buffer;
    HandshakeGate::Pass unknown; // its place among the connections whose device is not known yet
    for (;;) {
        // A parser handles one message, so each turn needs a new one. With empty_body, a request
        // that carries a body fails the read and ends the connection.
        http::request_parser<http::empty_body> parser;
        parser.header_limit(maxRequestHeaderBytes);
        // The first request shares the handshake's deadline; later ones get the short idle
        // deadline set at the end of the loop.
        timeLimit.set(deadline);
        if (auto [error, bytes] = co_await http::async_read(stream, buffer, parser, noThrow); error) {
            break;
        }
        if (pass) {
            pass.release(); // a whole request: this connection is in, and counted until its device is known
            unknown = m_unauthenticated.enter(peer);
            if (unknown.madeRoom()) {
                // This coroutine may be on another loop's thread, while noteRefused belongs to the
                // first.
                asio::post(mainLoop(), [this] { noteRefused(); });
            }
            if (!unknown || !unknown.onReset(stream.resetter())) {
                break;
            }
        }
        auto request = parser.release();
        // An upgrade request for another path is not refused here but answered like a plain
        // request below.
        if (beast::websocket::is_upgrade(request) && requestPath(request.target()) == webSocketPath) {
            if (!isValidWebSocketKey(request[http::field::sec_websocket_key])) {
                auto response = badWebSocketKeyResponse(request);
                [[maybe_unused]] const auto [error, bytes] =
                    co_await http::async_write(stream, response, noThrow);
                break;
            }
            // Must come before the stream is moved into the session, since the deadline points at
            // the socket inside it.
            timeLimit.clear(); // the session keeps its own time limits
            // Its place goes with the stream, given back once the session knows the device.
            stream.holdUntilKnown(std::make_shared<HandshakeGate::Pass>(std::move(unknown)));
            // What came after the request in the same reads is the client's first frames.
            std::make_shared<RelaySession>(m_context, std::move(stream), peer)
                ->start(std::move(request), deadline, buffer.data());
            // Leaves without the TLS shutdown below, as the stream now belongs to the session.
            co_return;
        }
        if (isWebTarget(request.target())) {
            auto answer = answerWebRequest(request, m_context.webFiles.load());
            const auto bodyBytes = answer.response.body().size();
            // A body of 1 MiB adds 1048576 / 16384 = 64 s, one under 16 KiB adds nothing. Taking
            // the maximum keeps a later deadline from being shortened.
            timeLimit.set(
                std::max(deadline, Clock::now() + m_context.limits.handshakeTimeout +
                                       std::chrono::seconds(bodyBytes / slowestReadBytesPerSecond)));
            if (auto [error, bytes] = co_await http::async_write(stream, answer.response, noThrow);
                error || !answer.response.keep_alive()) {
                break;
            }
        } else {
            // Written under the deadline already set for reading the request, with no extra time
            // for the body.
            auto response = answerHttpRequest(request, *m_context.policies.load());
            if (auto [error, bytes] = co_await http::async_write(stream, response, noThrow);
                error || !response.keep_alive()) {
                break;
            }
        }
        // Kept alive only briefly: a browser that wants more soon asks soon.
        deadline = Clock::now() + std::min(m_options.httpsIdleTimeout, m_context.limits.handshakeTimeout);
    }
    // Gives the peer one second to answer the TLS close. After a failed read the socket may be
    // closed already; the shutdown then just returns an error, which is ignored.
    timeLimit.set(Clock::now() + std::chrono::seconds(1));
    co_await stream.async_shutdown(noThrow);
}

} // namespace quill::relay
