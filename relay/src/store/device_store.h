#pragma once

#include "store/device_tokens.h"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace quill::relay {

/// One registered installation. The token itself is never kept, only its hash.
struct DeviceRecord {
    std::string uid;
    TokenHash tokenHash{};
    std::int64_t createdAtMs = 0;
    std::int64_t lastSeenAtMs = 0;
};

/// Where registrations live. The protocol code sees only this interface, so a store shared by several relay
/// nodes can replace the embedded one. Operations are awaitable so a networked store need not block.
class DeviceStore {
public:
    virtual ~DeviceStore() = default;

    /// Keeps a newly registered device. Throws on a storage failure.
    virtual boost::asio::awaitable<void> addDevice(DeviceRecord device) = 0;

    /// The UID of the device whose token has this hash, marking it seen at nowMs; nullopt for an unknown
    /// token. Throws on a storage failure.
    virtual boost::asio::awaitable<std::optional<std::string>> authenticate(TokenHash tokenHash,
                                                                            std::int64_t nowMs) = 0;

    /// Notes when a device was last connected. Throws on a storage failure.
    virtual boost::asio::awaitable<void> markSeen(std::string uid, std::int64_t nowMs) = 0;

    /// Whether the store answered its last statement (or, before any, is expected to).
    [[nodiscard]] virtual bool reachable() const { return true; }

    /// Ends or fails the statements under way, while the event loops their callers wait on still exist.
    virtual void close() {}
};

} // namespace quill::relay
