#pragma once

#include "base/relay_log.h"
#include "base/relay_metrics.h"
#include "cluster/cluster_wire.h"
#include "cluster/delivery_watcher.h"
#include "cluster/local_connections.h"
#include "cluster/pending_forwards.h"
#include "cluster/redis_connection.h"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quill::relay {

/// This node's part in a cluster of relay nodes that share one Redis. Redis knows which node holds each
/// UID's connection ("quill:route:<uid>" = "<node>:<serial>"); each node subscribes to its own channel, and a
/// "relay.send" for a receiver elsewhere is published to that node's channel, which publishes the outcome
/// back to the sender's node. Taking over a UID is announced on one shared channel, so every node forgets
/// where it was and the node of the older connection closes it. Pub/sub, not streams: payloads must never be
/// stored, a receiver that is not connected is refused at once rather than queued for, and PUBLISH says how
/// many nodes got a message, so a node that is gone is noticed at once.
///
/// Any thread may call the public functions; Redis is driven from the loop given. While Redis cannot be
/// reached, local connections go on working and sends to other nodes are refused with "routing_unavailable".
class ClusterLink {
public:
    ClusterLink(boost::asio::io_context& loop, RedisEndpoint endpoint, LocalConnections& connections,
                RelayLog& log, RelayMetrics& metrics);
    ~ClusterLink();
    ClusterLink(const ClusterLink&) = delete;
    ClusterLink& operator=(const ClusterLink&) = delete;

    /// Starts connecting to Redis; the link keeps reconnecting whenever it is lost.
    void start();

    /// This node's id: random, new on every start, so the routes of a node that died lead nowhere.
    [[nodiscard]] const std::string& nodeId() const { return m_nodeId; }
    /// Whether messages can be routed to other nodes now.
    [[nodiscard]] bool available() const { return m_available.load(std::memory_order_acquire); }
    /// A new number for a connection on this node; with the node id it names the connection in a route.
    [[nodiscard]] std::uint64_t nextSerial() { return m_nextSerial.fetch_add(1, std::memory_order_relaxed); }

    /// Records that this node now holds uid's connection `serial` and has the older one closed, wherever it
    /// is. Completes once Redis has it, or at once while Redis cannot be reached (the route is written on
    /// reconnection).
    boost::asio::awaitable<void> claim(std::string uid, std::uint64_t serial);

    /// The connection ended: its route goes, unless a newer connection has taken it over.
    void release(std::string_view uid, std::uint64_t serial);

    /// Hands a message for a UID not connected here to the node that holds it. The sender hears the outcome
    /// later, from any thread, through its watcher with this id.
    void forward(const std::weak_ptr<DeliveryWatcher>& sender, std::string_view id, std::string_view to,
                 std::string_view from, const std::string_view* payload);

    /// Takes one registration from the shared token bucket `key` (capacity per window); nullopt when Redis
    /// cannot answer.
    boost::asio::awaitable<std::optional<bool>> takeRegistrationToken(std::string key, unsigned capacity,
                                                                      std::chrono::milliseconds window);

    /// Runs on the loop with the cluster's key for hashing addresses, each time Redis gives it.
    void onAddressKey(std::function<void(std::string)> handler) { m_onAddressKey = std::move(handler); }

private:
    class Peer;
    using Clock = std::chrono::steady_clock;
    /// Lets a lookup use a string_view key.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    template <class Value> using UidMap = std::unordered_map<std::string, Value, KeyHash, std::equal_to<>>;

    // Connections and their health (cluster_link.cpp).
    void updateAvailability();
    void becameAvailable();
    void tick();
    void refreshRoutes();
    void refreshSome();
    void fetchAddressKey();
    void writeClaim(const std::string& uid, std::uint64_t serial, std::function<void()> done);
    [[nodiscard]] std::string routeValue(std::uint64_t serial) const;

    // Routing of messages (cluster_link_routing.cpp).
    [[nodiscard]] std::shared_ptr<Peer> peerFor(std::string_view nodeId); // under m_mutex
    void schedule(const std::shared_ptr<Peer>& peer);                     // under m_mutex
    void flush(const std::shared_ptr<Peer>& peer);
    void published(const std::shared_ptr<Peer>& peer, const std::shared_ptr<std::string>& buffer,
                   const redisReply* reply);
    void lookUp(const std::string& uid);
    void routeParked(const std::string& uid, const redisReply* reply);
    void reroute(std::string_view batch);
    void fail(std::string_view batch, std::string_view code, std::string_view message);
    void settle(std::vector<PendingForwards::Settled> settled, std::string_view code,
                std::string_view message);
    void received(std::string_view channel, std::string_view batch);
    void deliverHere(const ClusterSend& send, std::shared_ptr<Peer>& replyPeer);
    void claimed(const ClusterClaim& claim);
    void queueResult(Peer& peer, const ClusterDelivered& delivered);
    void queueResult(Peer& peer, const ClusterUndelivered& undelivered);

    boost::asio::io_context& m_loop;
    LocalConnections& m_connections;
    RelayLog& m_log;
    RelayMetrics& m_metrics;
    const std::string m_nodeId;
    const std::string m_channel;
    std::atomic<bool> m_available{false};
    std::atomic<std::uint64_t> m_nextSerial{1};
    std::function<void(std::string)> m_onAddressKey;

    // On the loop only.
    bool m_heartbeatDue = false;
    Clock::time_point m_heartbeatSentAt;
    Clock::time_point m_heartbeatSeenAt;
    std::uint64_t m_heartbeats = 0;
    unsigned m_unheardHeartbeats = 0;
    Clock::time_point m_refreshedAt;
    std::vector<std::pair<std::string, std::weak_ptr<LocalConnection>>>
        m_refreshQueue; // routes to write again

    std::mutex m_mutex; // guards what follows, and each peer's queue
    PendingForwards m_pending;
    UidMap<std::shared_ptr<Peer>> m_routes; // UID (lower case) -> its node, as last looked up
    std::unordered_map<std::string, std::shared_ptr<Peer>> m_peers; // node id -> peer
    UidMap<std::string> m_parked;                                   // UID -> sends waiting for its route

    // Last, so they go first: their final answers still find everything above.
    RedisConnection m_commands;
    RedisConnection m_subscriber;
    boost::asio::steady_timer m_ticker;
};

} // namespace quill::relay
