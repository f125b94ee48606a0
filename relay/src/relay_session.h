#pragma once

#include "corked_stream.h"
#include "http_routes.h"
#include "relay_context.h"
#include "relay_messages.h"
#include "tls_stream.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace quill::relay {

/// One installation's WebSocket connection: the first exchange, then forwarding its messages and writing
/// what others send to it. All its state lives on its connection's thread; other threads reach it through
/// the thread-safe entry points, which post to that thread.
class RelaySession : public std::enable_shared_from_this<RelaySession> {
public:
    using Clock = std::chrono::steady_clock;

    RelaySession(RelayContext& context, TlsStream stream);

    /// Accepts the upgrade and serves the connection until it ends; the first message is due by deadline.
    void start(HttpRequest upgrade, Clock::time_point deadline);

    /// Thread-safe. Queues a message from another device. The sender is told "relay.delivered" once the frame
    /// is written to this connection, or gets a "relay.error" with the id if it cannot be.
    void forward(std::string frame, std::weak_ptr<RelaySession> sender, std::string id);

    /// Thread-safe. Queues one of the relay's own frames for this connection.
    void post(std::string frame);

    /// Thread-safe. Ends this connection because the same device has connected again.
    void replace();

private:
    /// A frame waiting to be written; sender is set for forwarded messages, which are acknowledged.
    struct Outbound {
        std::string frame;
        std::weak_ptr<RelaySession> sender;
        std::string id;
    };

    boost::asio::awaitable<void> serve(std::shared_ptr<RelaySession> keepAlive, Clock::time_point deadline);
    boost::asio::awaitable<void> handleFrame(std::string_view text);
    boost::asio::awaitable<void> handleRegister(RegisterRequest request);
    boost::asio::awaitable<void> handleAuthenticate(AuthenticateRequest request);
    void handleSend(SendRequest request);
    /// The policy decision for a first message, or nullopt after answering it with an error.
    std::optional<PolicyDecision> decidePolicy(const ClientInfo& client);
    void authorize(std::string uid);
    [[nodiscard]] bool withinRateLimit();

    /// Queues one of the relay's own frames; on this session's thread only.
    void reply(std::string frame);
    void enqueue(Outbound item);
    boost::asio::awaitable<void> writeQueued(std::shared_ptr<RelaySession> self);
    /// Tells the sender of a forwarded message that it was not delivered.
    static void reportUndelivered(const Outbound& item, std::string_view code, std::string_view message);
    void failQueued();
    boost::asio::awaitable<void> closeReplaced(std::shared_ptr<RelaySession> keepAlive);
    void closeSocket();
    boost::asio::awaitable<void> finish(const std::string& reason);

    RelayContext& m_context;
    boost::beast::websocket::stream<CorkedStream<TlsStream>> m_ws;
    boost::beast::flat_buffer m_readBuffer;
    std::optional<HttpRequest> m_upgrade; // only until the WebSocket handshake is done
    boost::asio::steady_timer m_firstMessageTimer;
    std::string m_uid; // empty until the first exchange succeeded
    std::deque<Outbound> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_writing = false;
    bool m_closed = false;
    double m_rateTokens;
    Clock::time_point m_rateRefilled;
};

} // namespace quill::relay
