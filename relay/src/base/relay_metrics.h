#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quill::relay {

/// A count any thread adds to without a lock; a scrape reads it. Relaxed: nothing else is ordered by it.
/// Built with QUILL_RELAY_NO_METRICS it counts nothing, so a benchmark can weigh what counting costs.
class MetricCounter {
public:
    void add(std::uint64_t amount = 1) {
#ifndef QUILL_RELAY_NO_METRICS
        m_value.fetch_add(amount, std::memory_order_relaxed);
#else
        (void)amount;
#endif
    }
    [[nodiscard]] std::uint64_t value() const {
        return m_value.load(std::memory_order_relaxed);
    }

private:
    std::atomic<std::uint64_t> m_value{0};
};

/// Counts by the relay's error codes (the codes of "relay.error"); a code outside the list counts as "other".
class CodeCounters {
public:
    static constexpr std::array<std::string_view, 17> codes{"invalid_json",
                                                            "invalid_message",
                                                            "unknown_type",
                                                            "invalid_client",
                                                            "unsupported_platform",
                                                            "authentication_failed",
                                                            "not_authenticated",
                                                            "already_authenticated",
                                                            "invalid_id",
                                                            "invalid_recipient",
                                                            "recipient_offline",
                                                            "recipient_overloaded",
                                                            "rate_limited",
                                                            "too_many_registrations",
                                                            "routing_unavailable",
                                                            "internal_error",
                                                            "other"};

    void add(std::string_view code) {
        std::size_t index = 0;
        while (index + 1 < codes.size() && codes[index] != code) {
            ++index;
        }
        m_counts[index].add();
    }
    [[nodiscard]] std::uint64_t value(std::size_t index) const { return m_counts[index].value(); }

private:
    std::array<MetricCounter, codes.size()> m_counts;
};

/// What the relay has done since it started, for the operator's metrics. Any thread adds; the counters of
/// every message each sit on a cache line of their own, so two network threads do not fight over one line.
struct RelayMetrics {
    // Per message or per read/write.
    alignas(64) MetricCounter messagesRelayed; // "relay.send" taken for a receiver (here or on another node)
    alignas(64) MetricCounter messagesDelivered; // "relay.delivered" told to a sender of this node
    alignas(64) MetricCounter bytesReceived;     // WebSocket bytes read from clients (inside TLS)
    alignas(64) MetricCounter bytesSent;         // WebSocket data frames written to clients (inside TLS)
    alignas(64) CodeCounters refused;            // "relay.error" answers, by code
    // Rare events.
    MetricCounter registrations;
    MetricCounter registrationsLimited;
    MetricCounter queueOverloads; // a frame refused because its connection's queue was full
    MetricCounter clusterForwards;
    MetricCounter clusterDelivered;
    CodeCounters clusterUndelivered;
    // Gauges: WebSocket connections now, and those of them with a device.
    std::atomic<std::int64_t> webSockets{0};
    std::atomic<std::int64_t> authenticated{0};
};

} // namespace quill::relay
