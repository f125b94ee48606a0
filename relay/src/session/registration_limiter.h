#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quill::relay {

class ClusterLink;

/// How many new devices one source address may register.
struct RegistrationLimits {
    unsigned perWindow = 20; // 0: no limit
    std::chrono::seconds window{3600};
    /// Sources never limited: by default this machine itself, where a local proxy would hide every client
    /// behind one address.
    std::vector<boost::asio::ip::network_v4> exemptV4;
    std::vector<boost::asio::ip::network_v6> exemptV6;
};

/// Reads networks like "127.0.0.0/8,::1" (a bare address is a network of one); throws std::runtime_error.
void parseExemptNetworks(std::string_view list, RegistrationLimits& limits);

/// The registration limit: a token bucket per source, holding perWindow registrations and refilled evenly
/// over the window. An IPv6 source counts by its /64 network, which one household or host usually has
/// whole. Sources are known only by a keyed hash (the address is never logged or stored); in a cluster the
/// buckets and the key live in Redis, so the count is shared, and the node counts alone while Redis cannot
/// be reached.
class RegistrationLimiter {
public:
    using Clock = std::chrono::steady_clock;

    /// Whether a registration may go ahead, and the hash that stands for its source in logs.
    struct Admission {
        bool allowed = true;
        std::string source;
    };

    explicit RegistrationLimiter(RegistrationLimits limits);

    /// Shares the count through this cluster from now on. Not thread-safe: call before serving.
    void useCluster(ClusterLink& cluster);
    /// Thread-safe. The key for hashing addresses (the cluster's, so all nodes hash alike).
    void setHashKey(std::string key);

    /// Thread-safe. Takes one registration for this source, if the limit allows.
    [[nodiscard]] boost::asio::awaitable<Admission> admit(boost::asio::ip::address address);

    /// Thread-safe. The hash of the source this address counts as.
    [[nodiscard]] std::string sourceOf(const boost::asio::ip::address& address) const;
    [[nodiscard]] bool exempt(const boost::asio::ip::address& address) const;
    /// Thread-safe. Takes one registration from this node's own bucket for the source at the given time.
    [[nodiscard]] bool takeLocal(const std::string& source, Clock::time_point now);

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point refilled;
    };

    RegistrationLimits m_limits;
    ClusterLink* m_cluster = nullptr;
    mutable std::mutex m_mutex;
    std::string m_hashKey;
    std::unordered_map<std::string, Bucket> m_buckets;
};

} // namespace quill::relay
