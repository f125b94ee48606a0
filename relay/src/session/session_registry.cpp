/*
 * Maps lower-cased UIDs to weak references to their live sessions, under one mutex. attach
 * replaces an entry, detach erases one, and both raise m_generation while still holding the mutex,
 * so a caller that remembered a session can compare generations instead of looking it up again. An
 * entry whose session has died stays until a detach or a new attach for that UID.
 */
#include "session/session_registry.h"

#include "protocol/text_rules.h"
#include "session/relay_session.h"

#include <algorithm>

namespace quill::relay {

std::shared_ptr<RelaySession> SessionRegistry::attach(std::string_view uid,
                                                      const std::shared_ptr<RelaySession>& session) {
    const std::lock_guard lock(m_mutex);
    auto& slot = m_sessions[asciiLower(uid)];
    // Read before the slot is overwritten, as the table loses the old session then. Attaching the
    // same session twice returns that session itself.
    auto previous = slot.lock();
    slot = session;
    m_generation.fetch_add(1, std::memory_order_acq_rel);
    return previous;
}

bool SessionRegistry::detach(std::string_view uid, const RelaySession* session) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(asciiLower(uid));
    if (it == m_sessions.end()) {
        return false;
    }
    const auto current = it->second.lock();
    // An expired entry is erased whoever asks, but the result is then false. A live entry of a
    // newer session stays.
    if (!current || current.get() == session) {
        m_sessions.erase(it);
        m_generation.fetch_add(1, std::memory_order_acq_rel);
        return current != nullptr;
    }
    return false;
}

std::shared_ptr<RelaySession> SessionRegistry::find(std::string_view uid) const {
    // UIDs are 36 characters; a longer text is lowered the slow way.
    char lowered[64];
    std::string longKey;
    std::string_view key;
    // 64 characters still fit the buffer, 65 take the allocating path; both lower the key before
    // the mutex is taken.
    if (uid.size() <= sizeof lowered) {
        std::transform(uid.begin(), uid.end(), lowered,
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        key = std::string_view(lowered, uid.size());
    } else {
        longKey = asciiLower(uid);
        key = longKey;
    }
    const std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(key);
    return it == m_sessions.end() ? nullptr : it->second.lock();
}

std::shared_ptr<LocalConnection> SessionRegistry::connectionOf(std::string_view uid) const {
    return find(uid);
}

std::vector<std::pair<std::string, std::weak_ptr<LocalConnection>>> SessionRegistry::everyConnection() const {
    const std::lock_guard lock(m_mutex);
    return {m_sessions.begin(), m_sessions.end()};
}

// Counts entries whose session has expired as well.
std::size_t SessionRegistry::size() const {
    const std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

} // namespace quill::relay
