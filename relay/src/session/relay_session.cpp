/*
 * Runs one client's WebSocket connection from the upgrade to the final bookkeeping. start() spawns
 * serve(), which has Beast answer the upgrade, handles frames until readFrames() returns a reason,
 * and then calls finish(). A successful registration or authentication goes through authorize(),
 * which sets m_uid; until then findReceiver() refuses to send anything. Messages then go either to
 * a session of this node or to the cluster, together with a weak reference to this session,
 * through which it hears the outcome.
 */
#include "session/relay_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/ssl.h>

namespace quill::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Awaited operations return their error in a tuple, so a failed handshake is an ordinary result
// and not an exception.
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

// Wall-clock time, unlike the session's steady Clock: these values go into the device store, where
// a steady clock's readings would mean nothing after a reboot.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

RelaySession::RelaySession(RelayContext& context, TlsStream stream, boost::asio::ip::address peerAddress)
    : m_context(context)
    , m_stream(std::move(stream))
    , m_frames(context.limits.maxFrameBytes)
    , m_timer(m_stream.get_executor())
    , m_peerAddress(peerAddress)
    , m_outbox(context.limits.maxQueueBytes)
    , m_rateTokens(context.limits.rateBurst)
    , m_rateRefilled(Clock::now()) {
    m_context.metrics.webSockets.fetch_add(1, std::memory_order_relaxed);
}

RelaySession::~RelaySession() {
    m_context.metrics.webSockets.fetch_sub(1, std::memory_order_relaxed);
    // Still set only if finish() did not get to clear it, for instance when an exception ended
    // serve().
    if (m_counted) {
        m_context.metrics.authenticated.fetch_sub(1, std::memory_order_relaxed);
    }
}

void RelaySession::start(HttpRequest upgrade, Clock::time_point deadline, asio::const_buffer early) {
    auto self = shared_from_this();
    // Needs a shared_ptr that already owns the session, so it cannot be done in the constructor.
    // The reference is weak, so the session does not keep itself alive.
    m_asWatcher = std::static_pointer_cast<DeliveryWatcher>(self);
    m_upgrade = std::move(upgrade);
    if (early.size() > 0) {
        // Frames a client sent without waiting for the 101 are read first, as if they had come after it.
        const auto space = m_readBuffer.prepare(early.size() + WebSocketFrameReader::paddingBytes);
        m_readBuffer.commit(asio::buffer_copy(space, early));
        m_context.metrics.bytesReceived.add(early.size());
    }
    // The handler captures the log and not the session, so it does not depend on the session still
    // existing when serve() has ended.
    asio::co_spawn(m_stream.get_executor(), serve(self, deadline),
                   [&log = m_context.log](std::exception_ptr failure) {
                       if (!failure) {
                           return;
                       }
                       try {
                           std::rethrow_exception(failure);
                       } catch (const std::exception& e) {
                           log.error("session_failed", {{"reason", e.what()}});
                       }
                   });
}

// The unnamed parameter lives in the coroutine's frame and owns the session for as long as serve()
// runs; without it the members could vanish during a co_await.
asio::awaitable<void> RelaySession::serve(std::shared_ptr<RelaySession> /*keepAlive*/,
                                          Clock::time_point deadline) {
    {
        // The WebSocket layer checks the upgrade and answers it; from then on the relay reads and writes the
        // frames itself, so the layer (and its buffers) is not kept for the life of the connection.
        websocket::stream<OrderedWriteStream<TlsStream>&> upgrader(m_stream);
        websocket::stream_base::timeout timeouts{};
        // The handshake gets what is left until the deadline. If that has already passed, the
        // remainder is zero or negative, so at least 1 ms is set.
        timeouts.handshake_timeout =
            std::max<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(1));
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        upgrader.set_option(timeouts);
        upgrader.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(beast::http::field::server, "quill_relay");
        }));
        auto [acceptError] = co_await upgrader.async_accept(*m_upgrade, noThrow);
        // async_accept only borrows the request, so it can be freed no earlier than here.
        m_upgrade.reset();
        if (acceptError) {
            m_context.log.debug("websocket_handshake_failed", {{"reason", acceptError.message()}});
            // finish() is not needed yet: no UID is set and the registry does not know this
            // session. The destructor corrects the connection count.
            co_return;
        }
    }
    m_firstMessageDeadline = deadline;
    m_lastActivity = Clock::now();
    // The first call is made directly, not by the timer, so the deadline and the last activity
    // must be set before it.
    onTimer();
    const auto reason = co_await readFrames();
    co_await finish(m_abandonReason.empty() ? reason : m_abandonReason);
}

// The frame is parsed before the rate check so that a refused send can be answered with its id.
// Every frame that gets this far is charged to the limit, including malformed and repeated first
// messages.
asio::awaitable<void> RelaySession::handleFrame(std::string_view text) {
    auto frame = readClientFrame(text, m_context.limits.maxJsonDepth);
    if (!withinRateLimit()) {
        const auto* send = std::get_if<SendRequest>(&frame);
        replyError("rate_limited", "Слишком много сообщений, повторите позже",
                   send ? std::optional(send->id) : std::nullopt);
        co_return;
    }
    if (auto* send = std::get_if<SendRequest>(&frame)) {
        handleSend(std::move(*send));
    } else if (auto* rejected = std::get_if<RejectedFrame>(&frame)) {
        m_context.log.debug("message_rejected", {{"uid", m_uid}, {"code", rejected->code}});
        replyError(rejected->code, rejected->message, rejected->id);
    } else if (!m_uid.empty()) {
        replyError("already_authenticated", "Соединение уже авторизовано");
    } else if (auto* registration = std::get_if<RegisterRequest>(&frame)) {
        co_await handleRegister(std::move(*registration));
    } else {
        // An AuthenticateRequest is what remains after the branches above. std::get throws for any
        // other alternative, so a new kind of frame needs its own branch before this one.
        co_await handleAuthenticate(std::get<AuthenticateRequest>(std::move(frame)));
    }
}

std::optional<PolicyDecision> RelaySession::decidePolicy(const ClientInfo& client) {
    try {
        // The loaded shared_ptr lives until the end of this statement, so a policy reload on
        // another thread cannot free the table during decide().
        auto decision = m_context.policies.load()->decide(client);
        if (decision.updateRequired) {
            m_context.log.info("update_required", {{"platform", client.platform}, {"build", client.build}});
            reply(updateRequiredFrame(decision.policy));
            return std::nullopt;
        }
        return decision;
    } catch (const RequestError& e) {
        replyError(e.code(), e.what());
        return std::nullopt;
    }
}

asio::awaitable<void> RelaySession::handleRegister(RegisterRequest request) {
    auto decision = decidePolicy(request.client);
    if (!decision) {
        co_return;
    }
    // Asked after the policy check, so a client that must update first does not use up one of its
    // address's registrations.
    const auto admission = co_await m_context.registrations.admit(m_peerAddress);
    if (!admission.allowed) {
        m_context.metrics.registrationsLimited.add();
        m_context.log.info("registration_limited", {{"source", admission.source}});
        replyError("too_many_registrations", "Слишком много регистраций с этого адреса, повторите позже");
        co_return;
    }
    auto uid = newDeviceUid();
    // The store receives only the token's hash; the token itself goes out in the identity frame
    // below.
    const auto token = newDeviceToken();
    const auto now = nowMs();
    // Named, not a braced temporary: GCC 12 destroys a temporary passed to a coroutine twice.
    DeviceRecord device{uid, hashToken(token), now, now};
    try {
        co_await m_context.store.addDevice(std::move(device));
    } catch (const std::exception& e) {
        m_context.log.error("store_failed", {{"operation", "register"}, {"reason", e.what()}});
        replyError("internal_error", "Внутренняя ошибка сервера, повторите позже");
        co_return;
    }
    m_context.metrics.registrations.add();
    m_context.log.info("device_registered", {{"uid", uid},
                                             {"platform", request.client.platform},
                                             {"build", request.client.build},
                                             {"source", admission.source}});
    // Comes before the reply, so the client learns its identity only once the session is in the
    // registry and, in a cluster, claimed. The UID is copied because the reply still needs it.
    co_await authorize(uid);
    reply(identityFrame(uid, token, decision->policy));
}

asio::awaitable<void> RelaySession::handleAuthenticate(AuthenticateRequest request) {
    auto decision = decidePolicy(request.client);
    if (!decision) {
        co_return;
    }
    std::optional<std::string> uid;
    try {
        uid = co_await m_context.store.authenticate(hashToken(request.token), nowMs());
    } catch (const std::exception& e) {
        m_context.log.error("store_failed", {{"operation", "authenticate"}, {"reason", e.what()}});
        replyError("internal_error", "Внутренняя ошибка сервера, повторите позже");
        co_return;
    }
    // No UID means the store answered but does not know the token, which the client is told apart
    // from a store failure. m_uid stays empty, so another first message on this connection is
    // still accepted.
    if (!uid) {
        m_context.log.info("authentication_failed", {{"platform", request.client.platform}});
        replyError("authentication_failed", "Токен устройства не найден");
        co_return;
    }
    m_context.log.info(
        "device_authenticated",
        {{"uid", *uid}, {"platform", request.client.platform}, {"build", request.client.build}});
    co_await authorize(*uid);
    reply(readyFrame(*uid, decision->policy));
}

asio::awaitable<void> RelaySession::authorize(std::string uid) {
    m_uid = std::move(uid);
    if (!m_counted) {
        m_counted = true;
        m_context.metrics.authenticated.fetch_add(1, std::memory_order_relaxed);
    }
    m_stream.next_layer().known(); // no longer among the connections of unknown devices
    auto* cluster = m_context.cluster;
    if (cluster) {
        m_routeSerial = cluster->nextSerial(); // before the registry makes this session findable
    }
    // The registry already points to the new session when the previous one is told to end, so the
    // device stays reachable during the change.
    if (auto previous = m_context.sessions.attach(m_uid, shared_from_this());
        previous && previous.get() != this) {
        m_context.log.info("session_replaced", {{"uid", m_uid}});
        previous->replace();
    }
    if (cluster) {
        // Ready only once the other nodes can find this connection.
        co_await cluster->claim(m_uid, m_routeSerial);
    }
}

void RelaySession::handleSend(SendRequest request) {
    std::shared_ptr<RelaySession> receiver;
    switch (findReceiver(request.id, request.to, receiver)) {
    case Route::answered:
        return;
    case Route::here:
        // Counted before the message is handed over: the outcome may arrive from another thread
        // before forward() returns, and lowering an unsigned count first would wrap it.
        ++m_unanswered;
        m_context.metrics.messagesRelayed.add();
        receiver->forward(messageFrame(request.id, m_uid, std::move(request.payload)), m_asWatcher,
                          request.id);
        return;
    case Route::elsewhere: {
        ++m_unanswered;
        m_context.metrics.messagesRelayed.add();
        const auto payload = request.payload ? request.payload->dump() : std::string();
        const std::string_view payloadView = payload;
        // The view points into the local string, which lives until this call returns. A null
        // pointer says that there is no payload, which is different from an empty text.
        m_context.cluster->forward(m_asWatcher, request.id, request.to, m_uid,
                                   request.payload ? &payloadView : nullptr);
        return;
    }
    }
}

// Does the same as handleSend() for a message whose payload is still text, so no JSON is built or
// dumped. It checks the rate itself because for handleSend() that happens in handleFrame().
void RelaySession::handlePlainSend(const PlainSend& send) {
    if (!withinRateLimit()) {
        replyError("rate_limited", "Слишком много сообщений, повторите позже", std::string(send.id));
        return;
    }
    std::shared_ptr<RelaySession> receiver;
    switch (findReceiver(send.id, send.to, receiver)) {
    case Route::answered:
        return;
    case Route::here:
        ++m_unanswered;
        m_context.metrics.messagesRelayed.add();
        receiver->forward(MessageFrameParts{send.id, m_uid, send.payload ? &*send.payload : nullptr},
                          m_asWatcher, send.id);
        return;
    case Route::elsewhere:
        ++m_unanswered;
        m_context.metrics.messagesRelayed.add();
        m_context.cluster->forward(m_asWatcher, send.id, send.to, m_uid,
                                   send.payload ? &*send.payload : nullptr);
        return;
    }
}

RelaySession::Route RelaySession::findReceiver(std::string_view id, std::string_view to,
                                               std::shared_ptr<RelaySession>& receiver) {
    if (m_uid.empty()) {
        replyError("not_authenticated", "Сначала нужна регистрация или авторизация", std::string(id));
        return Route::answered;
    }
    // A sender usually writes to one receiver: while no UID gained or lost its session, the one found last
    // time is still the live one (or, in a cluster, still not connected here), and the registry's lock and
    // table need not be touched.
    const auto generation = m_context.sessions.generation();
    if (generation == m_lastToGeneration && to.size() == m_lastTo.size() &&
        std::equal(to.begin(), to.end(), m_lastTo.begin())) {
        if (m_lastToElsewhere) {
            return Route::elsewhere;
        }
        // Gives null if that session is gone, and the full lookup below then runs.
        receiver = m_lastReceiver.lock();
    }
    if (!receiver) {
        receiver = m_context.sessions.find(to);
        // Only UIDs that exactly fill the 36-character array are remembered. On a relay without a
        // cluster a missing receiver is not remembered, so each send to it searches the registry
        // again.
        if ((receiver || m_context.cluster) && to.size() == m_lastTo.size()) {
            std::copy(to.begin(), to.end(), m_lastTo.begin());
            m_lastToGeneration = generation;
            m_lastReceiver = receiver;
            m_lastToElsewhere = !receiver;
        }
    }
    if (receiver) {
        return Route::here;
    }
    if (m_context.cluster) {
        return Route::elsewhere;
    }
    m_context.log.debug("recipient_offline", {{"uid", m_uid}, {"to", to}, {"id", id}});
    replyError("recipient_offline", "Получатель не в сети", std::string(id));
    return Route::answered;
}

// A token bucket that starts full at rateBurst. With a rateLimit of 10 per second, half a second
// adds 5 tokens, never going above rateBurst. A refused frame costs no token, and the time since
// the last check is still credited, so short gaps add up. It takes no lock and belongs to the
// connection's thread.
bool RelaySession::withinRateLimit() {
    const auto now = Clock::now();
    const std::chrono::duration<double> elapsed = now - m_rateRefilled;
    m_rateRefilled = now;
    m_rateTokens =
        std::min(m_context.limits.rateBurst, m_rateTokens + elapsed.count() * m_context.limits.rateLimit);
    if (m_rateTokens < 1) {
        return false;
    }
    m_rateTokens -= 1;
    return true;
}

void RelaySession::closeSocket() {
    boost::system::error_code ignored;
    // Closes the layer beneath TLS, so no close_notify is sent. The error is ignored because the
    // socket may be closed already.
    m_stream.next_layer().next_layer().close(ignored);
}

asio::awaitable<void> RelaySession::finish(const std::string& reason) {
    m_closed = true;
    m_timer.cancel();
    closeSocket();
    // A batch being written is answered for when its write completes.
    tellUndelivered(m_outbox.close(), "recipient_offline", "Получатель отключился до доставки");
    // A connection that never identified itself has no registry entry, authenticated count or
    // last-seen time to update.
    if (m_uid.empty()) {
        co_return;
    }
    // Clearing the flag here keeps the destructor from subtracting this connection a second time.
    if (std::exchange(m_counted, false)) {
        m_context.metrics.authenticated.fetch_sub(1, std::memory_order_relaxed);
    }
    // The cluster route is released only when detach() returns true, and under the serial taken in
    // authorize(), which identifies this connection's own claim.
    if (m_context.sessions.detach(m_uid, this) && m_context.cluster) {
        m_context.cluster->release(m_uid, m_routeSerial);
    }
    m_context.log.info("session_closed", {{"uid", m_uid}, {"reason", reason}});
    // By now the connection is fully taken down, so a store failure costs only the last-seen time
    // and is logged here instead of ending serve() with an exception.
    try {
        co_await m_context.store.markSeen(m_uid, nowMs());
    } catch (const std::exception& e) {
        m_context.log.error("store_failed", {{"operation", "mark_seen"}, {"reason", e.what()}});
    }
}

} // namespace quill::relay
