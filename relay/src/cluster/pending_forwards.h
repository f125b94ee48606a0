#pragma once

#include "cluster/delivery_watcher.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quill::relay {

/// Messages this node handed to another node, waiting for its answer: whom to tell, and the message id.
/// Tickets are numbered in order, so an answer finds its entry by position. Not thread-safe: its owner
/// holds a lock.
class PendingForwards {
public:
    using Clock = std::chrono::steady_clock;

    /// A message whose outcome is now known.
    struct Settled {
        std::weak_ptr<DeliveryWatcher> sender;
        std::string id;
    };

    /// Records a message sent now; returns its ticket.
    [[nodiscard]] std::uint64_t add(std::weak_ptr<DeliveryWatcher> sender, std::string_view id,
                                    Clock::time_point now);

    /// The entry of this ticket, removed; nullopt if it was settled already or never existed.
    [[nodiscard]] std::optional<Settled> take(std::uint64_t ticket);

    /// Removes and returns every entry sent before `before`.
    [[nodiscard]] std::vector<Settled> takeOlderThan(Clock::time_point before);

    /// Removes and returns every entry.
    [[nodiscard]] std::vector<Settled> takeAll();

    [[nodiscard]] std::size_t size() const { return m_open; }

private:
    struct Entry {
        std::weak_ptr<DeliveryWatcher> sender;
        std::string id;
        Clock::time_point sentAt;
        bool open = false;
    };
    void dropSettledFront();

    std::deque<Entry> m_entries; // m_entries[i] has ticket m_firstTicket + i
    std::uint64_t m_firstTicket = 1;
    std::size_t m_open = 0;
};

} // namespace quill::relay
