#pragma once

#include <string_view>

namespace quill::relay {

/// Whoever sent a forwarded message and waits to hear what became of it: a local connection, or another
/// node of the cluster answering for one of its connections. `id` is what the sender gave when forwarding.
class DeliveryWatcher {
public:
    virtual ~DeliveryWatcher() = default;

    /// Thread-safe. The message was handed to the receiver's live connection.
    virtual void acknowledge(std::string_view id) = 0;

    /// Thread-safe. The message could not be handed over; code and message are those of the "relay.error".
    virtual void reportUndelivered(std::string_view id, std::string_view code, std::string_view message) = 0;
};

} // namespace quill::relay
