/*
 * Runs OpenSSL directly on a non-blocking socket, one call at a time. Each step method makes a
 * single OpenSSL call, and outcome() turns its result into either "finished", with or without an
 * error, or the readiness to wait for. The asynchronous operations repeat a step until it
 * finishes, while readNow() and writeNow() try it once. OpenSSL's error queue and errno are per
 * thread and shared by its connections, so both are cleared just before a call whose result is
 * examined.
 */
#include "net/tls_stream.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdexcept>

namespace quill::relay {

TlsStream::TlsStream(boost::asio::ip::tcp::socket socket, SSL_CTX* context, bool serverSide)
    : m_socket(std::move(socket))
    , m_ssl(SSL_new(context)) {
    boost::system::error_code error;
    m_socket.non_blocking(true, error);
    if (!m_ssl || error || SSL_set_fd(m_ssl, static_cast<int>(m_socket.native_handle())) != 1) {
        // The destructor does not run when a constructor throws, so the SSL object is freed by
        // hand; SSL_free accepts null.
        SSL_free(m_ssl);
        throw std::runtime_error("cannot set up TLS on a connection");
    }
    if (serverSide) {
        SSL_set_accept_state(m_ssl);
    } else {
        SSL_set_connect_state(m_ssl);
    }
}

// The moved-from stream is left with null pointers, which its destructor checks for or passes to
// SSL_free harmlessly. An operation begun by transfer() holds the old object's address, so move a
// stream only while none is in progress.
TlsStream::TlsStream(TlsStream&& other) noexcept
    : m_socket(std::move(other.m_socket))
    , m_ssl(std::exchange(other.m_ssl, nullptr))
    , m_alive(std::move(other.m_alive))
    , m_self(std::move(other.m_self))
    , m_untilKnown(std::move(other.m_untilKnown))
    , m_whileOpen(std::move(other.m_whileOpen)) {
    if (m_self) {
        *m_self = this;
    }
}

TlsStream::~TlsStream() {
    if (m_alive) {
        *m_alive = false;
    }
    if (m_self) {
        *m_self = nullptr;
    }
    // SSL_free leaves the descriptor open. Members then go in reverse order, so both held places
    // are released before m_socket closes.
    SSL_free(m_ssl);
}

std::function<void()> TlsStream::resetter() {
    // The weak pointer leads to a cell holding the stream's current address, so the posted task
    // finds the stream after a move and does nothing once it is destroyed.
    return [self = std::weak_ptr<TlsStream*>(m_self), executor = get_executor()] {
        boost::asio::post(executor, [self] {
            if (const auto where = self.lock(); where && *where) {
                // Zero linger makes close() drop unsent data and send a reset instead of an
                // orderly end.
                boost::system::error_code ignored;
                (*where)->m_socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
                (*where)->m_untilKnown.reset();
                (*where)->m_socket.close(ignored); // its waits end with operation_aborted
            }
        });
    };
}

// Call before the handshake: the name goes out in its first message, and the certificate is
// checked during it.
void TlsStream::setPeerName(const std::string& hostName) {
    SSL_set_tlsext_host_name(m_ssl, hostName.c_str());
    SSL_set1_host(m_ssl, hostName.c_str());
    SSL_set_verify(m_ssl, SSL_VERIFY_PEER, nullptr);
}

TlsStream::Step TlsStream::outcome(int result, bool reading) {
    if (result > 0) {
        return {};
    }
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return {Need::read, {}};
    case SSL_ERROR_WANT_WRITE:
        return {Need::write, {}};
    // The peer sent close_notify, an orderly end; a connection cut without one is reported as
    // stream_truncated instead, so callers can tell the two apart.
    case SSL_ERROR_ZERO_RETURN:
        return {Need::done, boost::asio::error::eof};
    case SSL_ERROR_SYSCALL:
        // With an empty queue the cause is in errno: ECONNRESET counts as truncation, while
        // ETIMEDOUT, say, is passed on as itself. With a queued error the default case reports
        // that.
        if (ERR_peek_error() == 0) {
            // A peer gone without close_notify, as asio::ssl reports it.
            return {Need::done, errno == 0 || errno == ECONNRESET || errno == EPIPE
                                    ? boost::system::error_code(boost::asio::ssl::error::stream_truncated)
                                    : boost::system::error_code(errno, boost::system::system_category())};
        }
        [[fallthrough]];
    default: {
        const auto code = ERR_get_error();
        ERR_clear_error();
        if (code == 0) {
            return {Need::done, boost::asio::ssl::error::unspecified_system_error};
        }
        // OpenSSL 3 reports a missing close_notify as this queued error rather than as a system
        // error, so it is mapped to the same truncation code.
        if (reading && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            return {Need::done, boost::asio::ssl::error::stream_truncated};
        }
        return {Need::done,
                boost::system::error_code(static_cast<int>(code), boost::asio::error::get_ssl_category())};
    }
    }
}

TlsStream::Step TlsStream::handshakeStep() {
    ERR_clear_error();
    errno = 0;
    return outcome(SSL_do_handshake(m_ssl), true);
}

TlsStream::Step TlsStream::readStep(boost::asio::mutable_buffer buffer, std::size_t& done) {
    done = 0;
    // An empty buffer finishes at once with 0 bytes, without calling OpenSSL.
    if (buffer.size() == 0) {
        return {};
    }
    ERR_clear_error();
    errno = 0;
    return outcome(SSL_read_ex(m_ssl, buffer.data(), buffer.size(), &done), true);
}

TlsStream::Step TlsStream::writeStep(boost::asio::const_buffer buffer, std::size_t& done) {
    done = 0;
    if (buffer.size() == 0) {
        return {};
    }
    ERR_clear_error();
    errno = 0;
    return outcome(SSL_write_ex(m_ssl, buffer.data(), buffer.size(), &done), false);
}

template <class Attempt> bool TlsStream::attemptNow(Attempt attempt, boost::system::error_code& error) {
    // A closed socket's descriptor number may already belong to another connection, so OpenSSL
    // must not be called then.
    const auto step = m_socket.is_open() ? attempt() : Step{Need::done, boost::asio::error::bad_descriptor};
    error = step.error;
    return step.need == Need::done;
}

bool TlsStream::readNow(boost::asio::mutable_buffer buffer, std::size_t& done,
                        boost::system::error_code& error) {
    done = 0;
    return attemptNow([&] { return readStep(buffer, done); }, error);
}

bool TlsStream::writeNow(boost::asio::const_buffer buffer, std::size_t& done,
                         boost::system::error_code& error) {
    done = 0;
    return attemptNow([&] { return writeStep(buffer, done); }, error);
}

TlsStream::Step TlsStream::shutdownStep() {
    // SSL_shutdown fails during a handshake, so an unfinished connection is closed without
    // close_notify.
    if (!m_socket.is_open() || SSL_in_init(m_ssl)) {
        return {};
    }
    ERR_clear_error();
    errno = 0;
    const int result = SSL_shutdown(m_ssl);
    // 0: our close_notify is out; the peer's is not awaited.
    return result >= 0 ? Step{} : outcome(result, false);
}

void TlsStream::closeSocket() {
    m_untilKnown.reset();
    boost::system::error_code ignored;
    // Errors are ignored because the peer may already have gone; close() also ends pending waits
    // with operation_aborted.
    m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

} // namespace quill::relay
