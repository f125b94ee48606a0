#pragma once

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace quill::relay {

/// TLS over a TCP socket, with OpenSSL reading and writing the socket itself (non-blocking) and Asio only
/// waiting for readiness. Unlike asio::ssl::stream, it holds no fixed per-connection record buffers (about
/// 70 KiB there): with SSL_MODE_RELEASE_BUFFERS an idle connection keeps only OpenSSL's connection state.
/// Once the socket is closed, no OpenSSL call touches its descriptor number again.
class TlsStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using next_layer_type = boost::asio::ip::tcp::socket;

    /// Takes a connected socket; `serverSide` picks the handshake direction. Throws if OpenSSL fails.
    TlsStream(boost::asio::ip::tcp::socket socket, SSL_CTX* context, bool serverSide);
    TlsStream(TlsStream&& other) noexcept;
    TlsStream& operator=(TlsStream&&) = delete;
    ~TlsStream();

    executor_type get_executor() noexcept { return m_socket.get_executor(); }
    next_layer_type& next_layer() noexcept { return m_socket; }
    SSL* native_handle() noexcept { return m_ssl; }

    /// A way to reset this connection from any thread (posted to the stream's own), valid while the stream
    /// lives, wherever it is moved; nothing once it is gone.
    [[nodiscard]] std::function<void()> resetter();
    /// Keeps `held` (a place among the connections whose device is not known yet) until known() or the end of
    /// the stream. Given up before the socket is closed.
    void holdUntilKnown(std::shared_ptr<void> held) { m_untilKnown = std::move(held); }
    /// The device is known: gives up what holdUntilKnown() kept.
    void known() { m_untilKnown.reset(); }
    /// Keeps `held` (the relay's count of open connections) for as long as the stream lives.
    void holdWhileOpen(std::shared_ptr<void> held) { m_whileOpen = std::move(held); }

    /// For a client: the server name to send and to verify the certificate against.
    void setPeerName(const std::string& hostName);

    template <class Token> auto async_handshake(Token&& token) {
        return transfer(std::forward<Token>(token), [](TlsStream& stream, std::size_t& done) {
            done = 0;
            return stream.handshakeStep();
        });
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        const auto first = firstBuffer<boost::asio::mutable_buffer>(buffers);
        return transfer(std::forward<Token>(token), [first](TlsStream& stream, std::size_t& done) {
            return stream.readStep(first, done);
        });
    }

    /// One TLS write. A sequence of several buffers (an HTTP header, say) is joined first, up to one record,
    /// so it does not go out as a record per piece.
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        const auto first = firstBuffer<boost::asio::const_buffer>(buffers);
        std::string joined;
        if (first.size() < boost::asio::buffer_size(buffers) && first.size() < maxJoinedBytes) {
            joined.resize(std::min(boost::asio::buffer_size(buffers), maxJoinedBytes));
            joined.resize(boost::asio::buffer_copy(boost::asio::buffer(joined), buffers));
        }
        return transfer(std::forward<Token>(token), [first, joined = std::move(joined)](TlsStream& stream,
                                                                                        std::size_t& done) {
            return stream.writeStep(joined.empty() ? first : boost::asio::buffer(joined), done);
        });
    }

    /// One attempt at once, without waiting, for a caller on the stream's own thread: false when the socket
    /// must become ready first (nothing was read or written; a write is retried with the same data through
    /// the asynchronous operation); true when finished, with `error` set if it failed. Saves a lone small
    /// message the posted completion and the turn of the event loop of the asynchronous operation.
    bool readNow(boost::asio::mutable_buffer buffer, std::size_t& done, boost::system::error_code& error);
    bool writeNow(boost::asio::const_buffer buffer, std::size_t& done, boost::system::error_code& error);

    /// Sends close_notify (without waiting for the peer's).
    template <class Token> auto async_shutdown(Token&& token) {
        return transfer(std::forward<Token>(token), [](TlsStream& stream, std::size_t& done) {
            done = 0;
            return stream.shutdownStep();
        });
    }

    /// The end of a WebSocket connection: close_notify, then the socket is closed.
    template <class Handler>
    friend void async_teardown(boost::beast::role_type, TlsStream& stream, Handler&& handler) {
        stream.async_shutdown([&stream, alive = stream.m_alive, handler = std::forward<Handler>(handler)](
                                  boost::system::error_code, std::size_t) mutable {
            if (*alive) {
                stream.closeSocket();
            }
            std::move(handler)(boost::system::error_code{});
        });
    }

    friend void teardown(boost::beast::role_type, TlsStream& stream, boost::system::error_code& error) {
        (void)stream.shutdownStep();
        stream.closeSocket();
        error = {};
    }

private:
    /// What one OpenSSL call asked for: finished (with an error or not) or waiting for the socket.
    enum class Need { done, read, write };
    struct Step {
        Need need = Need::done;
        boost::system::error_code error;
    };

    static constexpr std::size_t maxJoinedBytes = 16 * 1024;

    template <class Buffer, class Buffers> static Buffer firstBuffer(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const Buffer buffer = *it;
            if (buffer.size() > 0) {
                return buffer;
            }
        }
        return Buffer{};
    }

    /// Repeats `attempt` until it is done, waiting for readiness between attempts. The first attempt runs at
    /// once; if it finishes, the completion is posted, as the handler must not run inside the initiation.
    template <class Token, class Attempt> auto transfer(Token&& token, Attempt attempt) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            [this, alive = m_alive, attempt, started = false, finished = false, result = Step{},
             done = std::size_t{0}](auto& self, boost::system::error_code waitError = {}) mutable {
                if (!*alive) { // the stream is gone; its socket was closed with it
                    self.complete(boost::asio::error::operation_aborted, 0);
                    return;
                }
                if (finished) {
                    self.complete(result.error, done);
                    return;
                }
                const bool first = !started;
                started = true;
                if (waitError) {
                    self.complete(waitError, 0);
                    return;
                }
                result = m_socket.is_open() ? attempt(*this, done)
                                            : Step{Need::done, boost::asio::error::bad_descriptor};
                if (result.need == Need::done) {
                    if (first) {
                        finished = true;
                        boost::asio::post(m_socket.get_executor(), std::move(self));
                    } else {
                        self.complete(result.error, done);
                    }
                    return;
                }
                m_socket.async_wait(result.need == Need::read ? next_layer_type::wait_read
                                                              : next_layer_type::wait_write,
                                    std::move(self));
            },
            token, m_socket);
    }

    Step handshakeStep();
    Step readStep(boost::asio::mutable_buffer buffer, std::size_t& done);
    Step writeStep(boost::asio::const_buffer buffer, std::size_t& done);
    Step shutdownStep();
    template <class Attempt> bool attemptNow(Attempt attempt, boost::system::error_code& error);
    Step outcome(int result, bool reading);
    void closeSocket();

    next_layer_type m_socket;
    SSL* m_ssl = nullptr;
    /// Cleared on destruction, so a completion already queued never touches a destroyed stream.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    /// Where this stream is now, for resetter(); follows moves, null once destroyed.
    std::shared_ptr<TlsStream*> m_self = std::make_shared<TlsStream*>(this);
    std::shared_ptr<void> m_untilKnown;
    std::shared_ptr<void> m_whileOpen;
};

} // namespace quill::relay
