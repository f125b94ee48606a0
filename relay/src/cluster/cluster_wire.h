#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quill::relay {

// What the nodes of a cluster publish to each other through Redis: batches of items, each a kind byte and
// its fields. Numbers are fixed-size little-endian; texts are a length (LEB128, at most 4 bytes) and the
// bytes. A batch read from Redis is outside input: the reader checks every length against what is left.

/// A "relay.send" for a receiver connected to the node it is published to. The ticket and reply node say
/// where the outcome goes; hops counts how often it was routed again after its first node was gone.
struct ClusterSend {
    std::uint64_t ticket = 0;
    std::uint8_t hops = 0;
    std::string_view replyNode;
    std::string_view to;
    std::string_view id;
    std::string_view from;
    std::optional<std::string_view> payload; // compact JSON, exactly as the receiver gets it
};

/// The message with this ticket was handed to the receiver's connection.
struct ClusterDelivered {
    std::uint64_t ticket = 0;
};

/// The message with this ticket was not handed over; code and message go into the sender's "relay.error".
struct ClusterUndelivered {
    std::uint64_t ticket = 0;
    std::string_view code;
    std::string_view message;
};

/// A node's own heartbeat, published to itself to show its subscription works.
struct ClusterHeartbeat {
    std::uint64_t sequence = 0;
};

/// A node took over uid's connection; previous is the route it replaced ("node:serial"), empty if none.
struct ClusterClaim {
    std::string_view uid;
    std::string_view previous;
};

using ClusterItem =
    std::variant<ClusterSend, ClusterDelivered, ClusterUndelivered, ClusterHeartbeat, ClusterClaim>;

void appendClusterItem(std::string& out, const ClusterSend& item);
void appendClusterItem(std::string& out, const ClusterDelivered& item);
void appendClusterItem(std::string& out, const ClusterUndelivered& item);
void appendClusterItem(std::string& out, const ClusterHeartbeat& item);
void appendClusterItem(std::string& out, const ClusterClaim& item);

/// Reads the items of one batch in order. Views point into the batch.
class ClusterItemReader {
public:
    explicit ClusterItemReader(std::string_view batch)
        : m_rest(batch) {}

    enum class Result { item, end, malformed };
    /// The next item; once malformed, the rest of the batch is not read.
    [[nodiscard]] Result next(ClusterItem& item);

private:
    [[nodiscard]] bool readByte(std::uint8_t& value);
    [[nodiscard]] bool readNumber(std::uint64_t& value);
    [[nodiscard]] bool readText(std::string_view& text);

    std::string_view m_rest;
};

} // namespace quill::relay
