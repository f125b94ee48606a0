#pragma once

#include "cluster/local_connections.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quill::relay {

class RelaySession;

/// Which connection is live for each device UID. Shared by all network threads.
/// Holds weak references: a session's life belongs to its connection, not to this table.
class SessionRegistry : public LocalConnections {
public:
    /// Makes session the live one for uid and returns the session it replaces, if any.
    std::shared_ptr<RelaySession> attach(std::string_view uid, const std::shared_ptr<RelaySession>& session);

    /// Forgets uid's session, but only if it is still this one (a newer connection may have replaced it);
    /// true if it was.
    bool detach(std::string_view uid, const RelaySession* session);

    /// The live session of uid (any letter case), or null.
    [[nodiscard]] std::shared_ptr<RelaySession> find(std::string_view uid) const;

    [[nodiscard]] std::size_t size() const;

    [[nodiscard]] std::shared_ptr<LocalConnection> connectionOf(std::string_view uid) const override;
    [[nodiscard]] std::vector<std::pair<std::string, std::weak_ptr<LocalConnection>>>
    everyConnection() const override;

    /// Changes whenever a UID gets or loses its session: a session found earlier is still the live one while
    /// this has not changed (and the session still exists).
    [[nodiscard]] std::uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }

private:
    /// Lets a lookup use a string_view key, so finding a receiver allocates nothing.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    mutable std::mutex m_mutex;
    std::atomic<std::uint64_t> m_generation{0};
    std::unordered_map<std::string, std::weak_ptr<RelaySession>, KeyHash, std::equal_to<>> m_sessions;
};

} // namespace quill::relay
