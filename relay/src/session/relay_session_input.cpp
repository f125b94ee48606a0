// The input side of a connection: the client's frames read straight from TLS, keep-alive and the close
// handshake.
#include "session/relay_session.h"

#include "net/read_burst.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>

namespace quill::relay {

namespace asio = boost::asio;

namespace {

constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

constexpr std::uint8_t pingOpcode = 0x9;
constexpr std::uint8_t pongOpcode = 0xA;

// One TLS record holds at most this much; a read returns at most one record.
constexpr std::size_t readBytes = 16 * 1024;

} // namespace

asio::awaitable<std::string> RelaySession::readFrames() {
    using Kind = WebSocketEvent::Kind;
    auto& input = m_stream;
    auto& tls = input.next_layer();
    for (;;) {
        // Everything already received is handled in one go: a burst of frames costs one turn of the loop.
        for (;;) {
            const auto data = m_readBuffer.data();
            const auto event = m_frames.next({static_cast<char*>(data.data()), data.size()});
            if (event.kind == Kind::needMore) {
                break;
            }
            switch (event.kind) {
            case Kind::message:
                if (m_closeSent) {
                    break; // closing: what the client sends after our close frame is not acted on
                }
                // A message is followed by simdjson's padding: the input buffer always has room after what
                // it holds, and joined fragments keep it too.
                if (const auto send = readPlainSend(event.payload, m_context.limits.maxJsonDepth, true)) {
                    // The last of what the sender has sent so far goes to its receiver without delay.
                    writeAtOnce() = event.consumed == m_readBuffer.size() && !burstContinues();
                    handlePlainSend(*send); // the everyday message, without a JSON document
                    writeAtOnce() = false;
                } else {
                    co_await handleFrame(event.payload);
                }
                break;
            case Kind::ping:
                if (!m_closeSent) {
                    // Awaited, so a client that pings without reading cannot make its answers pile up.
                    const auto pong = controlFrame(pongOpcode, event.payload);
                    [[maybe_unused]] const auto outcome =
                        co_await input.async_write_some(asio::buffer(pong), noThrow);
                }
                break;
            case Kind::close: {
                const bool answer = !m_closeSent;
                // What is queued for the client, and the answers to what it sent, go out before the answer.
                co_await drain();
                co_await sendClose(event.closeCode, {}); // the answer, unless ours went first
                co_await teardown();
                co_return answer ? "closed by the client" : "closed by the relay";
            }
            case Kind::failed:
                m_context.log.debug("websocket_protocol_error",
                                    {{"uid", m_uid}, {"close_code", event.closeCode}});
                co_await sendClose(event.closeCode, {});
                co_await teardown();
                co_return "WebSocket protocol error, closed with code " + std::to_string(event.closeCode);
            case Kind::needMore:
            case Kind::fragment:
            case Kind::pong:
                break;
            }
            if (!m_abandonReason.empty()) {
                co_return m_abandonReason;
            }
            m_readBuffer.consume(event.consumed);
        }

        bool woken = false;
        if (m_readBuffer.size() == 0 && SSL_has_pending(tls.native_handle()) == 0) {
            // Most connections are idle most of the time: they wait holding no input buffer.
            m_readBuffer.shrink_to_fit();
            m_frames.releaseMemory();
            auto [waitError] = co_await tls.next_layer().async_wait(asio::socket_base::wait_read, noThrow);
            if (waitError) {
                co_return m_abandonReason.empty() ? waitError.message() : m_abandonReason;
            }
            woken = true;
        }
        const auto space = m_readBuffer.prepare(readBytes + WebSocketFrameReader::paddingBytes);
        // Just woken, what is there is read at once. Otherwise the read takes its turn of the event loop, so
        // a client that keeps sending does not hold the thread.
        std::size_t bytes = 0;
        boost::system::error_code readError;
        if (!woken || !tls.readNow(asio::buffer(space.data(), readBytes), bytes, readError)) {
            auto [waitedError, waitedBytes] =
                co_await input.async_read_some(asio::buffer(space.data(), readBytes), noThrow);
            readError = waitedError;
            bytes = waitedBytes;
        }
        if (readError) {
            co_return m_abandonReason.empty() ? readError.message() : m_abandonReason;
        }
        m_readBuffer.commit(bytes);
        m_context.metrics.bytesReceived.add(bytes);
        m_lastActivity = Clock::now();
        m_pinged = false;
        burstContinues() = SSL_has_pending(tls.native_handle()) != 0;
    }
}

asio::awaitable<void> RelaySession::sendClose(std::uint16_t code, std::string_view reason) {
    if (m_closeSent || m_closed) {
        co_return;
    }
    m_closeSent = true;
    m_closeDeadline = Clock::now() + m_context.limits.handshakeTimeout;
    armTimer(m_closeDeadline);
    const auto frame = closeFrame(code, reason);
    auto [error, written] = co_await m_stream.async_write_some(asio::buffer(frame), noThrow);
    if (error) {
        closeSocket();
    }
}

void RelaySession::sendControl(std::string frame) {
    if (m_closeSent || m_closed) {
        return;
    }
    auto bytes = std::make_shared<const std::string>(std::move(frame));
    m_stream.async_write_some(asio::buffer(*bytes), [self = shared_from_this(),
                                                     bytes](boost::system::error_code error, std::size_t) {
        if (error) {
            self->closeSocket();
        }
    });
}

asio::awaitable<void> RelaySession::teardown() {
    [[maybe_unused]] const auto outcome = co_await m_stream.next_layer().async_shutdown(noThrow);
    closeSocket(); // whether close_notify went out or not
}

void RelaySession::armTimer(Clock::time_point at) {
    m_timer.expires_at(at);
    m_timer.async_wait([weak = weak_from_this()](boost::system::error_code error) {
        if (const auto session = weak.lock(); session && !error) {
            session->onTimer();
        }
    });
}

void RelaySession::onTimer() {
    if (m_closed) {
        return;
    }
    const auto now = Clock::now();
    if (m_closeSent) {
        if (now >= m_closeDeadline) {
            abandon("no close frame from the client in time");
        } else {
            armTimer(m_closeDeadline);
        }
        return;
    }
    if (m_uid.empty() && now >= m_firstMessageDeadline) {
        m_context.log.info("handshake_timeout");
        abandon("no first message in time");
        return;
    }
    // A client that has sent nothing for half the idle limit is pinged; its pong (or anything else it sends)
    // keeps it; nothing for the whole limit drops it.
    const auto limit = m_context.limits.idleTimeout;
    const auto idle = now - m_lastActivity;
    if (idle >= limit) {
        abandon("idle timeout");
        return;
    }
    if (idle >= limit / 2 && !m_pinged) {
        m_pinged = true;
        sendControl(controlFrame(pingOpcode, {}));
    }
    auto next = m_lastActivity + (idle >= limit / 2 ? limit : limit / 2);
    if (m_uid.empty()) {
        next = std::min(next, m_firstMessageDeadline);
    }
    armTimer(next);
}

void RelaySession::abandon(std::string reason) {
    m_abandonReason = std::move(reason);
    closeSocket();
}

} // namespace quill::relay
