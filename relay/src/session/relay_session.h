#pragma once

#include "cluster/delivery_watcher.h"
#include "cluster/local_connections.h"
#include "http/http_routes.h"
#include "net/frame_writer.h"
#include "net/ordered_write_stream.h"
#include "net/tls_stream.h"
#include "net/websocket_frame_reader.h"
#include "protocol/plain_send_reader.h"
#include "protocol/relay_messages.h"
#include "session/relay_context.h"
#include "session/session_outbox.h"

#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quill::relay {

/// One installation's WebSocket connection: the first exchange, then forwarding its messages and writing
/// what others send to it. Its state lives on its connection's thread, except the outbox, which any thread
/// fills under its lock; the other thread-safe entry points post to the connection's thread.
class RelaySession : public DeliveryWatcher,
                     public LocalConnection,
                     public std::enable_shared_from_this<RelaySession> {
public:
    using Clock = std::chrono::steady_clock;

    /// peerAddress is where the connection comes from, for the registration limit.
    RelaySession(RelayContext& context, TlsStream stream, boost::asio::ip::address peerAddress);
    ~RelaySession() override;

    /// Accepts the upgrade and serves the connection until it ends; the first message is due by deadline.
    /// `early` holds what the client sent after the upgrade request, read along with it.
    void start(HttpRequest upgrade, Clock::time_point deadline, boost::asio::const_buffer early = {});

    /// Thread-safe. Queues a message from another device. The sender is told "relay.delivered" once the frame
    /// is written to this connection, or gets a "relay.error" with the id if it cannot be.
    void forward(const std::string& frame, const std::weak_ptr<DeliveryWatcher>& sender, std::string_view id);
    /// Thread-safe. The same, with the "relay.message" written straight into this connection's queue; the
    /// sender hears about it under receiptId.
    void forward(const MessageFrameParts& message, const std::weak_ptr<DeliveryWatcher>& sender,
                 std::string_view receiptId) override;

    /// Thread-safe. Queues one of the relay's own frames for this connection.
    void post(const std::string& frame);

    /// Thread-safe. Tells this connection that its message with this id was handed to the receiver.
    void acknowledge(std::string_view id) override;

    /// Thread-safe. Tells this connection that its message with this id was not delivered.
    void reportUndelivered(std::string_view id, std::string_view code, std::string_view message) override;

    /// Thread-safe. Ends this connection because the same device has connected again.
    void replace() override;

    /// Thread-safe. Ends this connection because the relay is stopping; `closed` runs (on any thread) once
    /// the close frame is written, or at once if the connection is closing already.
    void shutDown(std::function<void()> closed);

    /// Set while this thread handles a message that ends what its sender has sent for now: a writer it
    /// starts on this thread writes at once instead of waiting a turn of the loop for more.
    static bool& writeAtOnce();

    /// This connection's number in its route through a cluster; set before it is found by its UID.
    [[nodiscard]] std::uint64_t routeSerial() const override { return m_routeSerial; }

private:
    boost::asio::awaitable<void> serve(std::shared_ptr<RelaySession> keepAlive, Clock::time_point deadline);
    /// Reads and handles the client's frames until the connection ends; returns why it ended.
    boost::asio::awaitable<std::string> readFrames();
    boost::asio::awaitable<void> handleFrame(std::string_view text);
    boost::asio::awaitable<void> handleRegister(RegisterRequest request);
    boost::asio::awaitable<void> handleAuthenticate(AuthenticateRequest request);
    void handleSend(SendRequest request);
    void handlePlainSend(const PlainSend& send);
    /// Where a message goes: answered already (with an error), to a session of this node (receiver set), or
    /// to another node of the cluster.
    enum class Route { answered, here, elsewhere };
    Route findReceiver(std::string_view id, std::string_view to, std::shared_ptr<RelaySession>& receiver);
    /// The policy decision for a first message, or nullopt after answering it with an error.
    std::optional<PolicyDecision> decidePolicy(const ClientInfo& client);
    boost::asio::awaitable<void> authorize(std::string uid);
    [[nodiscard]] bool withinRateLimit();

    /// Queues one of the relay's own frames.
    void reply(const std::string& frame) { post(frame); }
    /// Answers with a "relay.error", counted by its code.
    void replyError(std::string_view code, std::string_view message, std::optional<std::string> id = {}) {
        m_context.metrics.refused.add(code);
        post(errorFrame(code, message, std::move(id)));
    }
    template <class Frame>
    void queue(const Frame& frame, const std::weak_ptr<DeliveryWatcher>* sender = nullptr,
               std::string_view id = {});
    /// Writes what is queued as one batch; on this session's thread only.
    void writeNext();
    void written(boost::system::error_code error);
    /// Tells the sender of a forwarded message that it was not delivered.
    static void tellUndelivered(const std::weak_ptr<DeliveryWatcher>& sender, std::string_view id,
                                std::string_view code, std::string_view message);
    static void tellUndelivered(const SessionOutbox::Batch& batch, std::string_view code,
                                std::string_view message);
    /// One of its messages has been answered (delivered or not).
    void answered();
    /// Closes the connection from the relay's side once what is queued for it has gone out.
    boost::asio::awaitable<void> closeAfterDrain(std::shared_ptr<RelaySession> keepAlive, std::uint16_t code,
                                                 std::string reason, std::function<void()> closed = {});
    /// Before a close: takes no more messages for this connection and waits, within a bound, until its own
    /// messages have been answered and everything queued for it is written.
    boost::asio::awaitable<void> drain();
    [[nodiscard]] bool drained();
    /// Wakes the drain once there is nothing left to wait for; on this session's thread only.
    void checkDrained();
    /// Sends a close frame (after what is already being written) and then no more data frames.
    boost::asio::awaitable<void> sendClose(std::uint16_t code, std::string_view reason);
    /// Writes a keep-alive ping without waiting for it.
    void sendControl(std::string frame);
    /// Ends the connection after the close handshake: TLS close_notify, then the socket.
    boost::asio::awaitable<void> teardown();
    /// The one timer of a connection: the first message's deadline, keep-alive pings and the idle limit, and
    /// the wait for the peer's close frame. Armed again only when it fires, never per frame.
    void armTimer(Clock::time_point at);
    void onTimer();
    /// Drops the connection at once; reason is what the log will say.
    void abandon(std::string reason);
    void closeSocket();
    boost::asio::awaitable<void> finish(const std::string& reason);

    RelayContext& m_context;
    std::weak_ptr<DeliveryWatcher> m_asWatcher; // this session as the sender of what it forwards
    OrderedWriteStream<TlsStream> m_stream;
    boost::beast::flat_buffer m_readBuffer; // bytes received and not yet handled; none while idle
    WebSocketFrameReader m_frames;
    std::optional<HttpRequest> m_upgrade; // only until the WebSocket handshake is done
    boost::asio::steady_timer m_timer;
    Clock::time_point m_firstMessageDeadline;
    Clock::time_point m_lastActivity; // when the client last sent anything
    Clock::time_point m_closeDeadline;
    bool m_pinged = false;               // a ping went out since the client last sent anything
    bool m_closeSent = false;            // our close frame is out: no data frames may follow
    std::atomic<bool> m_draining{false}; // closing once drained: messages to it are refused
    Clock::time_point m_drainDeadline;
    std::vector<boost::asio::steady_timer*> m_drainWaits; // the drains under way, woken when drained
    std::atomic<std::uint32_t> m_unanswered{0};           // messages sent whose outcome is not told yet
    std::string m_abandonReason;
    std::string m_uid; // empty until the first exchange succeeded
    std::uint64_t m_routeSerial = 0;
    boost::asio::ip::address m_peerAddress;
    SessionOutbox m_outbox;
    SessionOutbox::Batch m_sending; // the batch being written; on this session's thread only
    std::size_t m_pendingSeen = 0;  // what the writer saw pending when it last let others run first
    unsigned m_quietTurns = 0;
    unsigned m_writeDelays = 0;
    bool m_closed = false;
    bool m_counted = false; // counted among the authenticated connections
    // The receiver this connection sent to last, valid while the registry's generation stays the same.
    std::array<char, 36> m_lastTo{};
    std::uint64_t m_lastToGeneration = 0;
    std::weak_ptr<RelaySession> m_lastReceiver;
    bool m_lastToElsewhere = false; // the receiver was on another node of the cluster
    double m_rateTokens;
    Clock::time_point m_rateRefilled;
};

} // namespace quill::relay
