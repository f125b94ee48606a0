#pragma once

#include "cluster/delivery_watcher.h"
#include "net/frame_writer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill::relay {

/// A live connection of this node, as the cluster sees it: named in its UID's route, handed messages other
/// nodes forward to it, and closed when another node takes its UID over.
class LocalConnection {
public:
    virtual ~LocalConnection() = default;

    /// This connection's number in its route through the cluster.
    [[nodiscard]] virtual std::uint64_t routeSerial() const = 0;

    /// Thread-safe. Queues a "relay.message"; the sender hears about it under receiptId.
    virtual void forward(const MessageFrameParts& message, const std::weak_ptr<DeliveryWatcher>& sender,
                         std::string_view receiptId) = 0;

    /// Thread-safe. Ends this connection because the same device has connected again.
    virtual void replace() = 0;
};

/// The live connections of this node by UID: what the session registry offers the cluster.
class LocalConnections {
public:
    virtual ~LocalConnections() = default;

    /// Thread-safe. The live connection of uid (any letter case), or null.
    [[nodiscard]] virtual std::shared_ptr<LocalConnection> connectionOf(std::string_view uid) const = 0;

    /// Thread-safe. Every live connection with its UID (in lower case), as they are now.
    [[nodiscard]] virtual std::vector<std::pair<std::string, std::weak_ptr<LocalConnection>>>
    everyConnection() const = 0;
};

} // namespace quill::relay
