// The cluster link's connections to Redis, their health, and the routes of this node's connections.
#include "cluster/cluster_link.h"

#include "protocol/text_rules.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <hiredis/hiredis.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace quill::relay {

namespace asio = boost::asio;

namespace {

// The limits below are checked once per tick, so they are noticed up to about a second late.
constexpr auto tickInterval = std::chrono::seconds(1);
// Redis answers within milliseconds; this long without an answer or a heartbeat means it is gone or stuck.
constexpr auto silenceLimit = std::chrono::seconds(5);
// Routes live this long without a refresh, so those of a node that died disappear; a live node refreshes
// its own well before.
constexpr auto routeLifetime = std::chrono::minutes(30);
// Six intervals fit in one route lifetime, so a missed round or two does not lose a route.
constexpr auto refreshInterval = std::chrono::minutes(5);
// Every node listens here besides its own channel; claims are announced on it.
constexpr std::string_view routesChannel = "quill:routes";
constexpr std::string_view addressKeyName = "quill:address-key";

// Sets the route unless another node holds it: that one is newer (it claimed while this node was cut off).
constexpr std::string_view refreshScript = R"(
local current = redis.call('GET', KEYS[1])
if current == ARGV[1] then redis.call('PEXPIRE', KEYS[1], ARGV[2]) return 1 end
if not current then redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2]) return 1 end
return 0)";

// Deletes the route only while it still holds the value given: a newer claim may have replaced it,
// and that one must stay. As a script, the comparison and the delete cannot be split by another
// client's command.
constexpr std::string_view releaseScript = R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0)";

// A token bucket of ARGV[1] registrations refilled evenly over ARGV[2] ms, on Redis's clock.
constexpr std::string_view bucketScript = R"(
local capacity = tonumber(ARGV[1])
local window = tonumber(ARGV[2])
local time = redis.call('TIME')
local now = tonumber(time[1]) * 1000 + math.floor(tonumber(time[2]) / 1000)
local stored = redis.call('HMGET', KEYS[1], 'tokens', 'at')
local tokens = tonumber(stored[1]) or capacity
local at = tonumber(stored[2]) or now
tokens = math.min(capacity, tokens + math.max(0, now - at) * capacity / window)
local allowed = 0
if tokens >= 1 then tokens = tokens - 1 allowed = 1 end
redis.call('HSET', KEYS[1], 'tokens', tostring(tokens), 'at', tostring(now))
redis.call('PEXPIRE', KEYS[1], window)
return allowed)";

// Gives two characters per byte, so randomHex(16) is a 32-character node id. Throws when OpenSSL
// has no random bytes, which makes the constructor fail rather than run under a predictable id.
std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : raw) {
        hex.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(c) & 0xF]);
    }
    return hex;
}

// Lower case, so that spellings of one uid that differ only in case share a route.
std::string routeKey(std::string_view uid) {
    return "quill:route:" + asciiLower(uid);
}

std::string milliseconds(std::chrono::milliseconds duration) {
    return std::to_string(duration.count());
}

} // namespace

// m_channel is built from m_nodeId, so the class must declare the id before the channel.
ClusterLink::ClusterLink(asio::io_context& loop, RedisEndpoint endpoint, LocalConnections& connections,
                         RelayLog& log, RelayMetrics& metrics)
    : m_loop(loop)
    , m_connections(connections)
    , m_log(log)
    , m_metrics(metrics)
    , m_nodeId(randomHex(16))
    , m_channel("quill:node:" + m_nodeId)
    , m_commands(loop, endpoint, log, "commands")
    , m_subscriber(loop, endpoint, log, "subscriber")
    , m_ticker(loop) {
    m_subscriber.subscribeTo(
        {m_channel, std::string(routesChannel)},
        [this](std::string_view channel, std::string_view batch) { received(channel, batch); });
    // Either connection coming or going leads to the same check, because the link is usable only
    // with both.
    for (auto* connection : {&m_commands, &m_subscriber}) {
        connection->onReady([this] { updateAvailability(); });
        connection->onLost([this](const std::string&) { updateAvailability(); });
    }
}

ClusterLink::~ClusterLink() {
    m_ticker.cancel();
    m_subscriber.stop();
    m_commands.stop();
}

void ClusterLink::start() {
    m_commands.start();
    m_subscriber.start();
    tick();
}

// Acts only on a change of the combined state. If just the command connection is lost, pending
// forwards are kept, as their answers can still arrive by the subscription; tick() gives up on
// them after ten seconds.
void ClusterLink::updateAvailability() {
    const bool available = m_commands.ready() && m_subscriber.ready();
    if (available == m_available.load(std::memory_order_acquire)) {
        return;
    }
    if (!available) {
        m_available.store(false, std::memory_order_release);
        m_log.warning("cluster_unavailable", {{"node", m_nodeId}});
        // Answers to what is pending come through the subscription; without it they cannot arrive.
        if (!m_subscriber.ready()) {
            std::vector<PendingForwards::Settled> pending;
            {
                const std::lock_guard lock(m_mutex);
                pending = m_pending.takeAll();
            }
            // Settled after the lock is released, so that nothing settle() calls runs with m_mutex
            // held.
            settle(std::move(pending), "routing_unavailable",
                   "Связь между узлами сервера прервана, повторите позже");
        }
        return;
    }
    becameAvailable();
}

void ClusterLink::becameAvailable() {
    // Claims announced while this node was not listening are unknown here: forget every route looked up,
    // and write this node's own again.
    {
        const std::lock_guard lock(m_mutex);
        m_routes.clear();
    }
    // Starts the silence measurement afresh; with the time from before the outage, the next tick
    // could reset the new subscription at once.
    m_heartbeatSeenAt = Clock::now();
    m_unheardHeartbeats = 0;
    // Set only after the old routes are gone, or another thread could see the link available and
    // still send by a stale route.
    m_available.store(true, std::memory_order_release);
    m_log.info("cluster_available", {{"node", m_nodeId}});
    fetchAddressKey();
    refreshRoutes();
}

void ClusterLink::tick() {
    const auto now = Clock::now();
    if (m_commands.ready()) {
        // At most one heartbeat is outstanding. One sent at 0 s and never answered lets the ticks
        // up to 5 s pass, and the first tick after that, at about 6 s, resets the connection. The
        // flag is cleared first so that a heartbeat can be sent again once Redis is back.
        if (m_heartbeatDue && now - m_heartbeatSentAt > silenceLimit) {
            m_heartbeatDue = false;
            m_commands.reset("no answer from Redis for " + std::to_string(silenceLimit.count()) + " s");
        } else if (!m_heartbeatDue) {
            // Published to this node's own channel: the answer shows Redis works, the message arriving shows
            // the subscription does.
            std::string beat;
            appendClusterItem(beat, ClusterHeartbeat{++m_heartbeats});
            m_heartbeatDue = true;
            m_heartbeatSentAt = now;
            m_commands.command({"PUBLISH", m_channel, beat}, [this](const redisReply* reply) {
                m_heartbeatDue = false;
                // PUBLISH answers with the number of subscribers reached, so 0 means Redis does
                // not know this node's subscription. A missing or unexpected answer counts as
                // unheard too. One miss is tolerated; the second in a row resets the subscriber.
                const bool heard = reply && reply->type == REDIS_REPLY_INTEGER && reply->integer > 0;
                m_unheardHeartbeats = heard ? 0 : m_unheardHeartbeats + 1;
                if (m_subscriber.ready() && m_unheardHeartbeats >= 2) {
                    m_subscriber.reset("Redis has no subscription of this node");
                }
            });
        }
        // Catches the other case: Redis may count the subscriber while nothing arrives. Moving the
        // time to now gives the new connection the full limit; otherwise each following tick could
        // reset it again.
        if (m_subscriber.ready() && now - m_heartbeatSeenAt > silenceLimit) {
            m_heartbeatSeenAt = now;
            m_subscriber.reset("no heartbeat arrived for " + std::to_string(silenceLimit.count()) + " s");
        }
    }
    std::vector<PendingForwards::Settled> expired;
    {
        const std::lock_guard lock(m_mutex);
        // A receiver's node answers once the message is written; one that stays silent this long is gone.
        expired = m_pending.takeOlderThan(now - std::chrono::seconds(10));
    }
    settle(std::move(expired), "routing_unavailable", "Узел получателя не ответил вовремя");
    if (available() && now - m_refreshedAt > refreshInterval) {
        refreshRoutes();
    }
    // Armed only at the end of a round, so rounds do not overlap.
    m_ticker.expires_after(tickInterval);
    m_ticker.async_wait([this](boost::system::error_code error) {
        if (!error) {
            tick();
        }
    });
}

// For example "<node id>:7". The serial tells apart two connections of one uid on the same node,
// so the older one's release leaves the newer one's route alone.
std::string ClusterLink::routeValue(std::uint64_t serial) const {
    return m_nodeId + ":" + std::to_string(serial);
}

void ClusterLink::refreshRoutes() {
    m_refreshedAt = Clock::now();
    // A queue that is not empty belongs to a round still under way. Its next step simply goes on
    // with the new list; starting another here would run two chains at once.
    const bool running = !m_refreshQueue.empty();
    m_refreshQueue = m_connections.everyConnection();
    if (!running) {
        refreshSome();
    }
}

void ClusterLink::refreshSome() {
    // A few hundred at a time, the next ones once these are answered, so that Redis, which runs one command
    // at a time, goes on routing messages in between.
    constexpr std::size_t chunk = 256;
    const auto lifetime = milliseconds(routeLifetime);
    const auto count = std::min(chunk, m_refreshQueue.size());
    for (std::size_t i = 0; i < count; ++i) {
        auto [uid, weak] = std::move(m_refreshQueue.back());
        m_refreshQueue.pop_back();
        const auto session = weak.lock();
        // Only the last command of a chunk starts the next chunk. With 600 live connections the
        // chunks are 256, 256 and 88; the call after that finds the queue empty and the chain
        // ends.
        const bool last = i + 1 == count;
        if (!session) {
            if (last) {
                // No command goes out for a closed connection, so no answer would carry the chain
                // on. Posting does it instead, without nesting calls when many have closed.
                asio::post(m_loop, [this] { refreshSome(); });
            }
            continue;
        }
        m_commands.command(
            {"EVAL", refreshScript, "1", routeKey(uid), routeValue(session->routeSerial()), lifetime},
            [this, weak = weak, uid = uid, last](const redisReply* reply) {
                // Looked up again, as the session may have ended while Redis was answering. Only a
                // plain 0, meaning another node holds the route, replaces it; a lost or failed
                // answer leaves the session alone.
                const auto session = weak.lock();
                if (session && reply && reply->type == REDIS_REPLY_INTEGER && reply->integer == 0) {
                    m_log.info("session_replaced", {{"uid", uid}, {"by", "another node"}});
                    session->replace();
                }
                if (last) {
                    refreshSome();
                }
            });
    }
    m_commands.flush();
}

// NX stores the new key only if there is none, and the GET then reads whichever key won, so all
// nodes end up with the same one. The order matters: a GET first could find nothing.
void ClusterLink::fetchAddressKey() {
    m_commands.command({"SET", addressKeyName, randomHex(32), "NX"}, [](const redisReply*) {});
    m_commands.command({"GET", addressKeyName}, [this](const redisReply* reply) {
        if (reply && reply->type == REDIS_REPLY_STRING && reply->len >= 32 && m_onAddressKey) {
            m_onAddressKey(std::string(reply->str, reply->len));
        }
    });
}

asio::awaitable<void> ClusterLink::claim(std::string uid, std::uint64_t serial) {
    // Not a coroutine itself: the operation starts when the caller awaits it.
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler, std::string uid, std::uint64_t serial) {
            // The handler can only be moved, while std::function needs something it can copy,
            // hence the shared pointer. The work is posted to m_loop, where the Redis connections
            // are used, and the final post resumes the caller on its own executor.
            auto done = std::make_shared<decltype(handler)>(std::move(handler));
            asio::post(m_loop, [this, uid = std::move(uid), serial, done] {
                writeClaim(uid, serial, [done] { asio::post(std::move(*done)); });
            });
        },
        asio::use_awaitable, std::move(uid), serial);
}

// Calls `done` whether or not the route was written: a Redis failure is logged but does not hold
// up or fail the connection being claimed for.
void ClusterLink::writeClaim(const std::string& uid, std::uint64_t serial, std::function<void()> done) {
    if (!m_commands.ready()) {
        done(); // the route is written when Redis is back
        return;
    }
    m_commands.command(
        {"SET", routeKey(uid), routeValue(serial), "PX", milliseconds(routeLifetime), "GET"},
        [this, uid, done = std::move(done)](const redisReply* reply) {
            if (reply && (reply->type == REDIS_REPLY_STRING || reply->type == REDIS_REPLY_NIL)) {
                // Every node forgets where uid was; the one holding the connection named here closes it.
                std::string notice;
                // SET with GET returns the value it replaced. If the route held "a:3" and now
                // holds "b:9", the notice names "a:3", and node a closes its connection 3. With no
                // earlier route the name is empty and nothing needs closing.
                appendClusterItem(notice, ClusterClaim{uid, reply->type == REDIS_REPLY_STRING
                                                                ? std::string_view(reply->str, reply->len)
                                                                : std::string_view()});
                m_commands.command({"PUBLISH", routesChannel, notice}, [](const redisReply*) {});
                m_commands.flush();
            } else {
                m_log.warning("route_not_written", {{"uid", uid},
                                                    {"reason", reply && reply->type == REDIS_REPLY_ERROR
                                                                   ? std::string(reply->str, reply->len)
                                                                   : std::string("no answer")}});
            }
            done();
        });
    m_commands.flush();
}

void ClusterLink::release(std::string_view uid, std::uint64_t serial) {
    // Key and value are built before posting, because `uid` is only a view and may be gone when
    // the lambda runs. If Redis is away the route is left to expire.
    asio::post(m_loop, [this, key = routeKey(uid), value = routeValue(serial)] {
        if (m_commands.ready()) {
            m_commands.command({"EVAL", releaseScript, "1", key, value}, [](const redisReply*) {});
        }
    });
}

// Yields true or false as the bucket decides, and nullopt when Redis is away or gives no usable
// answer, leaving that choice to the caller. With a capacity of 5 and a window of 60000 ms, a
// token returns every 12 s (12000 * 5 / 60000 = 1), and a full bucket allows 5 at once.
asio::awaitable<std::optional<bool>> ClusterLink::takeRegistrationToken(std::string key, unsigned capacity,
                                                                        std::chrono::milliseconds window) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<bool>)>(
        [this](auto handler, std::string key, unsigned capacity, std::chrono::milliseconds window) {
            auto done = std::make_shared<decltype(handler)>(std::move(handler));
            // Copyable, so each path below can hold it, but it may run only once, as it moves the
            // handler out. It posts to the handler's executor, so the waiting coroutine does not
            // continue inside the Redis callback.
            const auto answer = [done](std::optional<bool> allowed) {
                auto executor = asio::get_associated_executor(*done);
                asio::post(executor, [done, allowed] { std::move (*done)(allowed); });
            };
            asio::post(m_loop, [this, key = std::move(key), capacity, window, answer] {
                if (!m_commands.ready()) {
                    answer(std::nullopt);
                    return;
                }
                m_commands.command({"EVAL", bucketScript, "1", "quill:registrations:" + key,
                                    std::to_string(capacity), milliseconds(window)},
                                   [answer](const redisReply* reply) {
                                       answer(reply && reply->type == REDIS_REPLY_INTEGER
                                                  ? std::optional(reply->integer == 1)
                                                  : std::nullopt);
                                   });
                m_commands.flush();
            });
        },
        asio::use_awaitable, std::move(key), capacity, window);
}

} // namespace quill::relay
