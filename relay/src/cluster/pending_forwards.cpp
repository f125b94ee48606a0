/*
 * Keeps unanswered forwards in a queue where position follows ticket number. add() appends, take()
 * settles one entry by ticket, and takeOlderThan() and takeAll() settle many. An entry settled in
 * the middle stays as a closed placeholder, so the positions behind it still hold, until
 * dropSettledFront() reaches it.
 */
#include "cluster/pending_forwards.h"

namespace quill::relay {

std::uint64_t PendingForwards::add(std::weak_ptr<DeliveryWatcher> sender, std::string_view id,
                                   Clock::time_point now) {
    // takeOlderThan() stops at the first entry that is recent enough, so now must not go backwards
    // from one call to the next.
    m_entries.push_back(Entry{std::move(sender), std::string(id), now, true});
    ++m_open;
    return m_firstTicket + m_entries.size() - 1;
}

std::optional<PendingForwards::Settled> PendingForwards::take(std::uint64_t ticket) {
    if (ticket < m_firstTicket || ticket - m_firstTicket >= m_entries.size()) {
        return std::nullopt;
    }
    // With m_firstTicket 5 and three entries, ticket 6 is m_entries[1]; 4 and 8 were refused
    // above.
    auto& entry = m_entries[ticket - m_firstTicket];
    if (!entry.open) {
        return std::nullopt;
    }
    entry.open = false;
    --m_open;
    Settled settled{std::move(entry.sender), std::move(entry.id)};
    dropSettledFront();
    return settled;
}

std::vector<PendingForwards::Settled> PendingForwards::takeOlderThan(Clock::time_point before) {
    std::vector<Settled> expired;
    // Entries are in the order they were sent: the old ones are at the front.
    while (!m_entries.empty() && m_entries.front().sentAt < before) {
        auto& entry = m_entries.front();
        if (entry.open) {
            expired.push_back(Settled{std::move(entry.sender), std::move(entry.id)});
            --m_open;
        }
        m_entries.pop_front();
        ++m_firstTicket;
    }
    dropSettledFront();
    return expired;
}

std::vector<PendingForwards::Settled> PendingForwards::takeAll() {
    std::vector<Settled> all;
    for (auto& entry : m_entries) {
        if (entry.open) {
            all.push_back(Settled{std::move(entry.sender), std::move(entry.id)});
        }
    }
    // Skips the numbers of the dropped entries, so a late answer cannot settle a newer message.
    m_firstTicket += m_entries.size();
    m_entries.clear();
    m_open = 0;
    return all;
}

void PendingForwards::dropSettledFront() {
    while (!m_entries.empty() && !m_entries.front().open) {
        m_entries.pop_front();
        ++m_firstTicket;
    }
}

} // namespace quill::relay
