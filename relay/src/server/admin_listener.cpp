/*
 * Serves short HTTP requests on a socket of its own, with one thread running one event loop. The
 * constructor binds and listens, start() spawns the accepting coroutine and the thread, and stop()
 * ends the loop and joins. Each admitted socket gets a coroutine that holds its gate pass until
 * the request is read or given up, then calls the handler, writes one answer and shuts down. The
 * handler runs on the loop's thread, so while it works no other connection here advances.
 */
#include "server/admin_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <memory>
#include <stdexcept>

namespace quill::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Errors come back as the first tuple element instead of being thrown, so a dropped peer is an
// ordinary result to test.
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
// A probe or a scrape is one short GET; anything larger or slower is not one.
constexpr std::size_t maxHeaderBytes = 4 * 1024;
// Counted from the start of serve, so it includes the wait for the first byte.
constexpr auto requestLimit = std::chrono::seconds(5);
// A probe sends its request as soon as it connects.
constexpr auto firstByteLimit = std::chrono::seconds(1);
constexpr unsigned maxConnections = 16;
constexpr unsigned maxPerSource = 4;

} // namespace

AdminListener::AdminListener(const std::string& address, std::uint16_t port, Handler handler)
    : m_waiting(HandshakeLimits{maxConnections, maxPerSource, maxConnections, firstByteLimit, true})
    , m_acceptor(m_loop)
    , m_handler(std::move(handler)) {
    boost::system::error_code error;
    const auto ip = asio::ip::make_address(address, error);
    if (error) {
        throw std::runtime_error("bad --admin-listen address " + address);
    }
    const tcp::endpoint endpoint(ip, port);
    m_acceptor.open(endpoint.protocol());
    // Must come before bind to have effect; it lets a restarted relay take the port while old
    // connections are still in TIME_WAIT.
    m_acceptor.set_option(asio::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint, error);
    if (error) {
        throw std::runtime_error("cannot listen for the admin address on " + address + ":" +
                                 std::to_string(port) + ": " + error.message());
    }
    m_acceptor.listen();
}

std::uint16_t AdminListener::port() const {
    return m_acceptor.local_endpoint().port();
}

void AdminListener::start() {
    // Spawned before the thread runs the loop: run() returns at once when the loop has no work.
    asio::co_spawn(m_loop, acceptConnections(), asio::detached);
    m_thread = std::thread([this] { m_loop.run(); });
}

void AdminListener::stop() {
    // Coroutines still suspended are not resumed; they are destroyed with the loop. The joinable
    // test lets the destructor call stop() again, or without a start().
    m_loop.stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

asio::awaitable<void> AdminListener::acceptConnections() {
    while (m_acceptor.is_open()) {
        auto [error, socket] = co_await m_acceptor.async_accept(noThrow);
        if (error == asio::error::operation_aborted || !m_acceptor.is_open()) {
            co_return;
        }
        if (error) {
            continue;
        }
        // The peer may have left already. Then there is no address to count it under, and the gate
        // is not asked.
        boost::system::error_code gone;
        const auto peer = socket.remote_endpoint(gone).address();
        auto pass = gone ? HandshakeGate::Pass{} : m_waiting.enter(peer);
        if (!pass) {
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        asio::co_spawn(m_loop, serve(std::move(socket), std::move(pass)), asio::detached);
    }
}

asio::awaitable<void> AdminListener::serve(tcp::socket socket, HandshakeGate::Pass pass) {
    beast::tcp_stream stream(std::move(socket));
    // A shared slot holding the stream's address. The reset callback keeps only a weak reference,
    // so it does nothing once this coroutine has ended or has cleared the slot.
    const auto where = std::make_shared<beast::tcp_stream*>(&stream);
    const bool kept = pass.onReset([where = std::weak_ptr(where), executor = stream.get_executor()] {
        asio::post(executor, [where] {
            if (const auto stream = where.lock(); stream && *stream) {
                // Linger with zero time makes close send a TCP reset and drop unsent data. The
                // pending read then fails, which lets serve finish.
                boost::system::error_code ignored;
                (*stream)->socket().set_option(asio::socket_base::linger(true, 0), ignored);
                (*stream)->socket().close(ignored);
            }
        });
    });
    beast::flat_buffer buffer(maxHeaderBytes);
    http::request_parser<http::empty_body> parser;
    parser.header_limit(maxHeaderBytes);
    const auto started = std::chrono::steady_clock::now();
    stream.expires_after(firstByteLimit);
    // If the callback was not kept, nothing is read and the aborted error takes the same path as a
    // failed read.
    auto [readError, bytes] =
        kept ? co_await stream.async_read_some(buffer.prepare(maxHeaderBytes), noThrow)
             : std::tuple(boost::system::error_code(asio::error::operation_aborted), std::size_t{0});
    buffer.commit(bytes);
    if (!readError) {
        // A first byte after 0.8 s leaves 4.2 s for the rest. This deadline stays set, so it also
        // covers writing the answer.
        stream.expires_at(started + requestLimit);
        // Parses the bytes already in buffer before reading more.
        std::tie(readError, bytes) = co_await http::async_read(stream, buffer, parser, noThrow);
    }
    pass.release(); // read, or given up: no longer waiting
    *where = nullptr;
    if (readError) {
        // Only an oversized request gets an answer; after a timeout, a reset or malformed input
        // the connection just ends. Version 11 is given outright, as no request was parsed.
        if (readError == http::error::header_limit || readError == http::error::buffer_overflow) {
            HttpResponse tooLarge{http::status::request_header_fields_too_large, 11};
            tooLarge.keep_alive(false);
            tooLarge.prepare_payload();
            [[maybe_unused]] const auto outcome = co_await http::async_write(stream, tooLarge, noThrow);
        }
    } else {
        // One request a connection: no place is held between scrapes.
        auto response = m_handler(parser.get());
        response.keep_alive(false);
        [[maybe_unused]] const auto outcome = co_await http::async_write(stream, response, noThrow);
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

} // namespace quill::relay
