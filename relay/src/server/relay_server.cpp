#include "server/relay_server.h"

#include "net/tls_stream.h"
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

constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view webSocketPath = "/api/v1/ws";
constexpr std::size_t maxRequestHeaderBytes = 8 * 1024;

ssl::context makeTlsContext(const RelayOptions& options) {
    ssl::context tls(ssl::context::tls_server);
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression |
                    ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    // TLS 1.2 suites with forward secrecy and authenticated encryption only; TLS 1.3 suites are all fine.
    SSL_CTX_set_cipher_list(tls.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20");
    // Idle connections give their TLS buffers back; thousands of waiting receivers are the normal case.
    // Writes may be partial and retried from a moved buffer, as a non-blocking stream needs.
    SSL_CTX_set_mode(tls.native_handle(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                              SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(tls.native_handle(), SSL_OP_NO_RENEGOTIATION);
    // Read whole bursts of records per system call.
    SSL_CTX_set_read_ahead(tls.native_handle(), 1);
    boost::system::error_code error;
    tls.use_certificate_chain_file(options.certificateFile.string(), error);
    if (error) {
        throw std::runtime_error("cannot load certificate " + options.certificateFile.string() + ": " +
                                 error.message());
    }
    tls.use_private_key_file(options.keyFile.string(), ssl::context::pem, error);
    if (error) {
        throw std::runtime_error("cannot load key " + options.keyFile.string() + ": " + error.message());
    }
    return tls;
}

/// Closes a socket when a deadline passes. Safe to outlive: once cleared or destroyed it touches nothing.
class SocketDeadline {
public:
    explicit SocketDeadline(tcp::socket& socket)
        : m_state(std::make_shared<State>(socket)) {}
    ~SocketDeadline() { clear(); }
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    void set(RelaySession::Clock::time_point when) {
        m_state->timer.expires_at(when);
        m_state->timer.async_wait([state = m_state](boost::system::error_code error) {
            if (!error && state->socket) {
                boost::system::error_code ignored;
                state->socket->close(ignored);
            }
        });
    }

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

RelayServer::RelayServer(const RelayOptions& options, RelayContext& context)
    : m_options(options)
    , m_context(context)
    , m_tls(makeTlsContext(options))
    , m_loops([&] {
        std::vector<std::unique_ptr<asio::io_context>> loops;
        for (unsigned i = 0; i < options.threads; ++i) {
            loops.push_back(std::make_unique<asio::io_context>(1));
        }
        return loops;
    }())
    , m_acceptor(*m_loops.front()) {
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
    m_acceptor.set_option(asio::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint, error);
    if (error) {
        throw std::runtime_error("cannot listen on " + options.listenAddress + ":" +
                                 std::to_string(options.port) + ": " + error.message());
    }
    m_acceptor.listen(asio::socket_base::max_listen_connections);
}

RelayServer::~RelayServer() = default;

std::uint16_t RelayServer::port() const {
    return m_acceptor.local_endpoint().port();
}

void RelayServer::run() {
    auto& mainLoop = *m_loops.front();
    asio::co_spawn(mainLoop, acceptConnections(), logFailure(m_context.log, "accept_failed"));

    asio::signal_set stopSignals(mainLoop, SIGINT, SIGTERM);
    stopSignals.async_wait([this](boost::system::error_code error, int signal) {
        if (!error) {
            m_context.log.info("stopping", {{"signal", signal}});
            stop();
        }
    });
    asio::signal_set reloadSignal(mainLoop, SIGHUP);
    std::function<void(boost::system::error_code, int)> onReload = [&](boost::system::error_code error, int) {
        if (!error) {
            reloadPolicy();
            reloadSignal.async_wait(onReload);
        }
    };
    reloadSignal.async_wait(onReload);

    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < m_loops.size(); ++i) {
        threads.emplace_back([loop = m_loops[i].get()] { loop->run(); });
    }
    mainLoop.run();
    for (auto& thread : threads) {
        thread.join();
    }
}

void RelayServer::stop() {
    asio::post(*m_loops.front(), [this] {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        for (auto& loop : m_loops) {
            loop->stop();
        }
    });
}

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

asio::awaitable<void> RelayServer::acceptConnections() {
    asio::steady_timer pause(*m_loops.front());
    for (;;) {
        auto& loop = *m_loops[m_nextLoop];
        m_nextLoop = (m_nextLoop + 1) % m_loops.size();
        auto [error, socket] = co_await m_acceptor.async_accept(loop, noThrow);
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
        asio::co_spawn(loop, serveConnection(std::move(socket)),
                       logFailure(m_context.log, "connection_failed"));
    }
}

asio::awaitable<void> RelayServer::serveConnection(tcp::socket socket) {
    const auto& limits = m_context.limits;
    auto deadline = RelaySession::Clock::now() + limits.handshakeTimeout;
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    TlsStream stream(std::move(socket), m_tls.native_handle(), true);
    SocketDeadline timeLimit(stream.next_layer());

    timeLimit.set(deadline);
    if (auto [error, bytes] = co_await stream.async_handshake(noThrow); error) {
        m_context.log.debug("tls_handshake_failed", {{"reason", error.message()}});
        co_return;
    }
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(maxRequestHeaderBytes);
        timeLimit.set(deadline);
        if (auto [error, bytes] = co_await http::async_read(stream, buffer, parser, noThrow); error) {
            break;
        }
        auto request = parser.release();
        if (beast::websocket::is_upgrade(request) && requestPath(request.target()) == webSocketPath) {
            timeLimit.clear(); // the session keeps its own time limits
            boost::system::error_code noPeer;
            const auto peer = stream.next_layer().remote_endpoint(noPeer).address();
            std::make_shared<RelaySession>(m_context, std::move(stream), peer)
                ->start(std::move(request), deadline);
            co_return;
        }
        auto response = answerHttpRequest(request, *m_context.policies.load());
        if (auto [error, bytes] = co_await http::async_write(stream, response, noThrow);
            error || !response.keep_alive()) {
            break;
        }
        deadline = RelaySession::Clock::now() + limits.handshakeTimeout;
    }
    timeLimit.set(RelaySession::Clock::now() + std::chrono::seconds(1));
    co_await stream.async_shutdown(noThrow);
}

} // namespace quill::relay
