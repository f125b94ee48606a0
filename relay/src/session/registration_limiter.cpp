/*
 * Decides whether an address may register one more device, with a token bucket per hashed source.
 * admit() hashes the address, lets exempt ones through, asks the cluster when there is one, and
 * falls back to takeLocal() when the cluster gives no verdict. The mutex guards the hash key and
 * the local buckets; the limits and the cluster pointer are read without it, so they must not
 * change while requests are served.
 */
#include "session/registration_limiter.h"

#include "cluster/cluster_link.h"

#include <algorithm>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace quill::relay {

namespace ip = boost::asio::ip;

namespace {

// Beyond this many sources remembered, the full buckets (nothing to remember) are dropped.
constexpr std::size_t pruneAbove = 10'000;

std::string trimmedToken(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

ip::address plainAddress(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    }
    return address;
}

} // namespace

void parseExemptNetworks(std::string_view list, RegistrationLimits& limits) {
    // The list replaces the earlier exemptions, so an empty list or "none" leaves no source
    // exempt. After a throw, limits holds the networks read before the bad one.
    limits.exemptV4.clear();
    limits.exemptV6.clear();
    while (!list.empty()) {
        const auto comma = list.find(',');
        auto token = trimmedToken(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (token.empty() || token == "none") {
            continue;
        }
        boost::system::error_code error;
        if (token.find(':') != std::string::npos) {
            if (token.find('/') == std::string::npos) {
                token += "/128";
            }
            const auto network = ip::make_network_v6(token, error);
            if (!error) {
                limits.exemptV6.push_back(network.canonical());
                continue;
            }
        } else {
            if (token.find('/') == std::string::npos) {
                token += "/32";
            }
            const auto network = ip::make_network_v4(token, error);
            if (!error) {
                limits.exemptV4.push_back(network.canonical());
                continue;
            }
        }
        throw std::runtime_error("--register-limit-exempt: \"" + token +
                                 "\" is not a network like 10.0.0.0/8");
    }
}

RegistrationLimiter::RegistrationLimiter(RegistrationLimits limits)
    : m_limits(std::move(limits))
    , m_hashKey(32, '\0') {
    // Until a cluster gives its shared key, hashes are keyed per process: they cannot be reversed by hashing
    // every address.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(m_hashKey.data()), static_cast<int>(m_hashKey.size())) !=
        1) {
        throw std::runtime_error("no random bytes for the address key");
    }
}

void RegistrationLimiter::useCluster(ClusterLink& cluster) {
    m_cluster = &cluster;
}

// A new key changes every source's hash, so local buckets filled under the old key are no longer
// found and each source starts again with a full one.
void RegistrationLimiter::setHashKey(std::string key) {
    const std::lock_guard lock(m_mutex);
    m_hashKey = std::move(key);
}

bool RegistrationLimiter::exempt(const ip::address& address) const {
    const auto plain = plainAddress(address);
    if (plain.is_v4()) {
        return std::any_of(
            m_limits.exemptV4.begin(), m_limits.exemptV4.end(), [&](const ip::network_v4& network) {
                return ip::network_v4(plain.to_v4(), network.prefix_length()).canonical() == network;
            });
    }
    return std::any_of(
        m_limits.exemptV6.begin(), m_limits.exemptV6.end(), [&](const ip::network_v6& network) {
            return ip::network_v6(plain.to_v6(), network.prefix_length()).canonical() == network;
        });
}

std::string RegistrationLimiter::sourceOf(const ip::address& address) const {
    const auto plain = plainAddress(address);
    std::string bytes;
    if (plain.is_v4()) {
        const auto v4 = plain.to_v4().to_bytes();
        bytes = "4";
        bytes.append(reinterpret_cast<const char*>(v4.data()), v4.size());
    } else {
        const auto v6 = plain.to_v6().to_bytes();
        bytes = "6";
        bytes.append(reinterpret_cast<const char*>(v6.data()), 8); // the /64 network
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    {
        // setHashKey() may replace the key's string on another thread while it is being read here.
        const std::lock_guard lock(m_mutex);
        if (!HMAC(EVP_sha256(), m_hashKey.data(), static_cast<int>(m_hashKey.size()),
                  reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest, &length)) {
            throw std::runtime_error("HMAC-SHA256 failed");
        }
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // Half of the 32-byte digest is kept, which gives 32 hex characters.
    for (unsigned int i = 0; i < 16 && i < length; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0xF]);
    }
    return hex;
}

bool RegistrationLimiter::takeLocal(const std::string& source, Clock::time_point now) {
    const double capacity = m_limits.perWindow;
    // With the defaults, 20 per 3600 seconds, a token comes back every 180 seconds, and a new
    // source may register 20 devices at once.
    const double perSecond = capacity / double(m_limits.window.count());
    const std::lock_guard lock(m_mutex);
    const auto refill = [&](Bucket& bucket) {
        const std::chrono::duration<double> elapsed = now - bucket.refilled;
        // The time is the caller's, so it may lie before the last refill; the lower bound of zero
        // keeps that from taking tokens away.
        bucket.tokens = std::min(capacity, bucket.tokens + std::max(0.0, elapsed.count()) * perSecond);
        bucket.refilled = now;
    };
    if (m_buckets.size() > pruneAbove) {
        for (auto it = m_buckets.begin(); it != m_buckets.end();) {
            refill(it->second);
            // A full bucket is just what try_emplace below would create, so dropping it changes no
            // decision.
            it = it->second.tokens >= capacity ? m_buckets.erase(it) : std::next(it);
        }
    }
    auto [it, added] = m_buckets.try_emplace(source, Bucket{capacity, now});
    refill(it->second);
    if (it->second.tokens < 1) {
        return false;
    }
    it->second.tokens -= 1;
    return true;
}

boost::asio::awaitable<RegistrationLimiter::Admission> RegistrationLimiter::admit(ip::address address) {
    // The hash is made even for unlimited and exempt sources, because callers log it with the
    // registration.
    Admission admission{true, sourceOf(address)};
    if (m_limits.perWindow == 0 || exempt(address)) {
        co_return admission;
    }
    if (m_cluster) {
        const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(m_limits.window);
        if (const auto shared =
                co_await m_cluster->takeRegistrationToken(admission.source, m_limits.perWindow, window)) {
            admission.allowed = *shared;
            co_return admission;
        }
    }
    admission.allowed = takeLocal(admission.source, Clock::now());
    co_return admission;
}

} // namespace quill::relay
