// The cluster link's messages: sends handed to the receiver's node, outcomes handed back, claims.
#include "cluster/cluster_link.h"

#include "net/read_burst.h"
#include "protocol/text_rules.h"

#include <boost/asio/post.hpp>
#include <hiredis/hiredis.h>

namespace quill::relay {

namespace asio = boost::asio;

namespace {

constexpr std::string_view routesChannel = "quill:routes";
// What may wait for one node, queued or on its way through Redis, before sends to it are refused. Redis
// drops a subscriber that falls far behind; refusing early keeps the other nodes' traffic flowing.
constexpr std::size_t maxPeerBytes = 8 * 1024 * 1024;
constexpr std::size_t maxRememberedRoutes = 100'000;
// A batch for another node grows while more arrives each turn of the loop, up to this size and this many
// turns.
constexpr std::size_t maxBatchBytes = 256 * 1024;
constexpr unsigned maxBatchDelays = 64;
constexpr std::string_view unavailableText = "Связь между узлами сервера прервана, повторите позже";

/// A ticket as the 8 bytes that stand for a message id in a receiver's queue.
std::array<char, 8> ticketBytes(std::uint64_t ticket) {
    std::array<char, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((ticket >> (8 * i)) & 0xFF);
    }
    return bytes;
}

std::uint64_t ticketFrom(std::string_view bytes) {
    std::uint64_t ticket = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
        ticket |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return ticket;
}

/// UIDs are 36 characters; a lookup key in lower case without allocating.
struct LowerUid {
    explicit LowerUid(std::string_view uid) {
        if (uid.size() > sizeof buffer) {
            longer = asciiLower(uid);
            view = longer;
            return;
        }
        for (std::size_t i = 0; i < uid.size(); ++i) {
            const char c = uid[i];
            buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        view = std::string_view(buffer, uid.size());
    }
    char buffer[64];
    std::string longer;
    std::string_view view;
};

} // namespace

/// Another node (or this one, reached through Redis like the others): what waits to be published to it, and
/// the watcher of the messages it sent here, whose outcomes go back to it.
class ClusterLink::Peer final : public DeliveryWatcher, public std::enable_shared_from_this<Peer> {
public:
    Peer(ClusterLink& link, std::string_view nodeId)
        : nodeId(nodeId)
        , channel("quill:node:" + std::string(nodeId))
        , m_link(link) {}

    void acknowledge(std::string_view ticket) override {
        m_link.queueResult(*this, ClusterDelivered{ticketFrom(ticket)});
    }

    void reportUndelivered(std::string_view ticket, std::string_view code,
                           std::string_view message) override {
        m_link.queueResult(*this, ClusterUndelivered{ticketFrom(ticket), code, message});
    }

    /// What waits to go to this node, after the room publish() needs. Under the link's lock.
    std::string& queue() {
        if (queued.empty()) {
            queued.swap(spare);
            queued.assign(RedisConnection::publishRoom, '\0');
        }
        return queued;
    }
    [[nodiscard]] std::size_t queuedBytes() const {
        return queued.empty() ? 0 : queued.size() - RedisConnection::publishRoom;
    }

    const std::string nodeId;
    const std::string channel;
    // Under the link's lock.
    std::string queued;
    std::string spare; // the buffer of the last batch, kept so a busy peer does not grow a new one each time
    std::size_t inFlight = 0;
    std::size_t seen = 0;    // what was queued when the flush last looked
    unsigned quietTurns = 0; // turns of the loop since it last grew
    unsigned delays = 0;     // turns of the loop the flush has waited
    bool flushPosted = false;
    bool gone = false; // Redis had no subscriber for it: routes to it are looked up again
    std::weak_ptr<DeliveryWatcher> asWatcher;

private:
    ClusterLink& m_link;
};

std::shared_ptr<ClusterLink::Peer> ClusterLink::peerFor(std::string_view nodeId) {
    const auto it = m_peers.find(std::string(nodeId));
    if (it != m_peers.end()) {
        return it->second;
    }
    auto peer = std::make_shared<Peer>(*this, nodeId);
    peer->asWatcher = peer;
    m_peers.emplace(peer->nodeId, peer);
    return peer;
}

void ClusterLink::schedule(const std::shared_ptr<Peer>& peer) {
    if (!peer->flushPosted) {
        peer->flushPosted = true;
        peer->seen = peer->queuedBytes();
        peer->quietTurns = 0;
        peer->delays = 0;
        // Posted, so everything queued while the current handlers run goes out in one message.
        asio::post(m_loop, [this, peer] { flush(peer); });
    }
}

void ClusterLink::forward(const std::weak_ptr<DeliveryWatcher>& sender, std::string_view id,
                          std::string_view to, std::string_view from, const std::string_view* payload) {
    const LowerUid key(to);
    std::string_view refusal;
    m_metrics.clusterForwards.add();
    {
        const std::lock_guard lock(m_mutex);
        if (!available()) {
            refusal = "routing_unavailable";
        } else {
            auto route = m_routes.find(key.view);
            if (route != m_routes.end() && route->second->gone) {
                m_routes.erase(route);
                route = m_routes.end();
            }
            auto* peer = route != m_routes.end() ? route->second.get() : nullptr;
            if (peer && peer->queuedBytes() + peer->inFlight > maxPeerBytes) {
                refusal = "recipient_overloaded";
            } else {
                const auto ticket = m_pending.add(sender, id, Clock::now());
                const ClusterSend item{ticket,
                                       0,
                                       m_nodeId,
                                       key.view,
                                       id,
                                       from,
                                       payload ? std::optional(*payload) : std::nullopt};
                if (peer) {
                    appendClusterItem(peer->queue(), item);
                    schedule(route->second);
                    return;
                }
                auto [parked, first] = m_parked.try_emplace(std::string(key.view));
                appendClusterItem(parked->second, item);
                if (first) {
                    asio::post(m_loop, [this, uid = parked->first] { lookUp(uid); });
                }
                return;
            }
        }
    }
    m_metrics.clusterUndelivered.add(refusal);
    if (const auto watcher = sender.lock()) {
        if (refusal == "routing_unavailable") {
            watcher->reportUndelivered(id, refusal, unavailableText);
        } else {
            watcher->reportUndelivered(id, refusal, "Получатель не успевает принимать сообщения");
        }
    }
}

void ClusterLink::lookUp(const std::string& uid) {
    m_commands.command({"GET", "quill:route:" + uid},
                       [this, uid](const redisReply* reply) { routeParked(uid, reply); });
    m_commands.flush();
}

void ClusterLink::routeParked(const std::string& uid, const redisReply* reply) {
    std::string parked;
    const bool found = reply && reply->type == REDIS_REPLY_STRING;
    const auto route = found ? std::string_view(reply->str, reply->len) : std::string_view();
    const auto colon = route.rfind(':');
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_parked.find(uid);
        if (it == m_parked.end()) {
            return;
        }
        parked = std::move(it->second);
        m_parked.erase(it);
        if (found && colon != std::string_view::npos && colon > 0) {
            const auto nodeId = route.substr(0, colon);
            auto peer = peerFor(nodeId);
            // This node's own route without a session here is stale: such sends go round through Redis and
            // are answered like any other, and the route is not remembered.
            if (nodeId != m_nodeId) {
                if (m_routes.size() >= maxRememberedRoutes) {
                    m_routes.clear();
                }
                m_routes.insert_or_assign(uid, peer);
            }
            peer->queue() += parked;
            schedule(peer);
            return;
        }
    }
    if (!reply || reply->type == REDIS_REPLY_ERROR) {
        fail(parked, "routing_unavailable", unavailableText);
    } else {
        fail(parked, "recipient_offline", "Получатель не в сети");
    }
}

void ClusterLink::flush(const std::shared_ptr<Peer>& peer) {
    auto batch = std::make_shared<std::string>();
    {
        const std::lock_guard lock(m_mutex);
        // While the queue still grows from one turn of the loop to the next, a burst is still being read:
        // it goes out as one message, which also lets the other node write it to each receiver at once. As
        // for a connection's writer, reading on from TLS takes a turn that adds nothing: then two quiet
        // turns.
        const auto size = peer->queuedBytes();
        peer->quietTurns = size > peer->seen ? 0 : peer->quietTurns + 1;
        if (size < maxBatchBytes && peer->delays < maxBatchDelays &&
            peer->quietTurns < (burstContinues() ? 2u : 1u)) {
            peer->seen = size;
            ++peer->delays;
            asio::post(m_loop, [this, peer] { flush(peer); });
            return;
        }
        peer->flushPosted = false;
        batch->swap(peer->queued);
        peer->inFlight += batch->size();
    }
    if (batch->empty()) {
        return;
    }
    m_commands.publish(peer->channel, *batch,
                       [this, peer, batch](const redisReply* reply) { published(peer, batch, reply); });
    m_commands.flush();
}

void ClusterLink::published(const std::shared_ptr<Peer>& peer, const std::shared_ptr<std::string>& buffer,
                            const redisReply* reply) {
    const bool delivered = reply && reply->type == REDIS_REPLY_INTEGER && reply->integer > 0;
    const auto batch = std::string_view(*buffer).substr(RedisConnection::publishRoom);
    {
        const std::lock_guard lock(m_mutex);
        peer->inFlight -= buffer->size();
        if (reply && reply->type == REDIS_REPLY_INTEGER && reply->integer == 0 && !peer->gone) {
            // Nobody listens on that node's channel: the node is gone. Its peer is dropped, so routes are
            // looked up again; a device that reconnected elsewhere has claimed a new one.
            peer->gone = true;
            m_peers.erase(peer->nodeId);
            m_log.warning("cluster_node_gone", {{"node", peer->nodeId}});
        }
    }
    if (!delivered && reply && reply->type == REDIS_REPLY_INTEGER) {
        reroute(batch);
    } else if (!delivered) {
        fail(batch, "routing_unavailable", unavailableText);
    }
    const std::lock_guard lock(m_mutex);
    if (peer->spare.capacity() < buffer->capacity()) {
        peer->spare = std::move(*buffer);
        peer->spare.clear();
    }
}

void ClusterLink::reroute(std::string_view batch) {
    ClusterItemReader reader(batch);
    ClusterItem item;
    std::string undeliverable;
    std::vector<std::string> lookups;
    {
        const std::lock_guard lock(m_mutex);
        while (reader.next(item) == ClusterItemReader::Result::item) {
            auto* send = std::get_if<ClusterSend>(&item);
            if (!send) {
                continue; // outcomes for a node that is gone have nobody to reach
            }
            if (send->hops > 0) {
                appendClusterItem(undeliverable, *send);
                continue;
            }
            auto again = *send;
            again.hops = 1;
            auto [parked, first] = m_parked.try_emplace(std::string(send->to));
            appendClusterItem(parked->second, again);
            if (first) {
                lookups.push_back(parked->first);
            }
        }
    }
    for (const auto& uid : lookups) {
        lookUp(uid);
    }
    fail(undeliverable, "recipient_offline", "Получатель не в сети");
}

void ClusterLink::fail(std::string_view batch, std::string_view code, std::string_view message) {
    std::vector<PendingForwards::Settled> failed;
    ClusterItemReader reader(batch);
    ClusterItem item;
    {
        const std::lock_guard lock(m_mutex);
        while (reader.next(item) == ClusterItemReader::Result::item) {
            if (const auto* send = std::get_if<ClusterSend>(&item)) {
                if (auto settled = m_pending.take(send->ticket)) {
                    failed.push_back(std::move(*settled));
                }
            }
        }
    }
    settle(std::move(failed), code, message);
}

void ClusterLink::settle(std::vector<PendingForwards::Settled> settled, std::string_view code,
                         std::string_view message) {
    for (const auto& entry : settled) {
        if (code.empty()) {
            m_metrics.clusterDelivered.add();
        } else {
            m_metrics.clusterUndelivered.add(code);
        }
        if (const auto sender = entry.sender.lock()) {
            if (code.empty()) {
                sender->acknowledge(entry.id);
            } else {
                sender->reportUndelivered(entry.id, code, message);
            }
        }
    }
}

void ClusterLink::received(std::string_view channel, std::string_view batch) {
    ClusterItemReader reader(batch);
    ClusterItem item;
    std::shared_ptr<Peer> replyPeer;
    std::vector<PendingForwards::Settled> delivered;
    ClusterItemReader::Result result;
    while ((result = reader.next(item)) == ClusterItemReader::Result::item) {
        if (channel == routesChannel) {
            if (const auto* claim = std::get_if<ClusterClaim>(&item)) {
                claimed(*claim);
            }
        } else if (const auto* send = std::get_if<ClusterSend>(&item)) {
            deliverHere(*send, replyPeer);
        } else if (const auto* done = std::get_if<ClusterDelivered>(&item)) {
            const std::lock_guard lock(m_mutex);
            if (auto settled = m_pending.take(done->ticket)) {
                delivered.push_back(std::move(*settled));
            }
        } else if (const auto* failed = std::get_if<ClusterUndelivered>(&item)) {
            std::optional<PendingForwards::Settled> settled;
            {
                const std::lock_guard lock(m_mutex);
                settled = m_pending.take(failed->ticket);
            }
            if (settled) {
                settle({std::move(*settled)}, failed->code, failed->message);
            }
        } else if (std::holds_alternative<ClusterHeartbeat>(item)) {
            m_heartbeatSeenAt = Clock::now();
        }
    }
    settle(std::move(delivered), {}, {});
    if (result == ClusterItemReader::Result::malformed) {
        m_log.warning("cluster_message_invalid", {{"channel", channel}, {"bytes", batch.size()}});
    }
}

void ClusterLink::deliverHere(const ClusterSend& send, std::shared_ptr<Peer>& replyPeer) {
    if (!replyPeer || replyPeer->nodeId != send.replyNode) {
        const std::lock_guard lock(m_mutex);
        replyPeer = peerFor(send.replyNode);
    }
    const auto ticket = ticketBytes(send.ticket);
    const std::string_view ticketView(ticket.data(), ticket.size());
    const auto receiver = m_connections.connectionOf(send.to);
    if (!receiver) {
        replyPeer->reportUndelivered(ticketView, "recipient_offline", "Получатель не в сети");
        return;
    }
    const auto payload = send.payload.value_or(std::string_view());
    receiver->forward(MessageFrameParts{send.id, send.from, send.payload ? &payload : nullptr},
                      replyPeer->asWatcher, ticketView);
}

void ClusterLink::claimed(const ClusterClaim& claim) {
    {
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_routes.find(LowerUid(claim.uid).view); it != m_routes.end()) {
            m_routes.erase(it);
        }
    }
    const auto colon = claim.previous.rfind(':');
    if (colon == std::string_view::npos || claim.previous.substr(0, colon) != m_nodeId) {
        return;
    }
    const auto session = m_connections.connectionOf(claim.uid);
    if (session && std::to_string(session->routeSerial()) == claim.previous.substr(colon + 1)) {
        m_log.info("session_replaced", {{"uid", claim.uid}, {"by", "another node"}});
        session->replace();
    }
}

void ClusterLink::queueResult(Peer& peer, const ClusterDelivered& delivered) {
    const std::lock_guard lock(m_mutex);
    appendClusterItem(peer.queue(), delivered);
    schedule(peer.shared_from_this());
}

void ClusterLink::queueResult(Peer& peer, const ClusterUndelivered& undelivered) {
    const std::lock_guard lock(m_mutex);
    appendClusterItem(peer.queue(), undelivered);
    schedule(peer.shared_from_this());
}

} // namespace quill::relay
