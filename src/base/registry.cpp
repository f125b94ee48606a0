/*
 * Creates entries on first read and takes them down again along their recorded dependencies. A
 * value is stored only after its factory has returned; until then its key sits in
 * `m_pendingHooks`, which both collects dispose hooks and reveals a factory that reads itself
 * through others. Invalidation follows the dependents recorded by `watch`, and `disposeAll`
 * repeats it from the newest entry on.
 */
#include "registry.h"

#include <algorithm>
#include <stdexcept>

Registry::~Registry() {
    disposeAll();
}

void ProviderRef::onDispose(std::function<void()> hook) {
    m_registry.addDisposeHook(&m_key, std::move(hook));
}

std::shared_ptr<void> Registry::readErased(const ProviderKey& key, const ErasedFactory& defaultFactory) {
    if (auto it = m_entries.find(&key); it != m_entries.end())
        return it->second.value;
    if (m_pendingHooks.count(&key))
        throw std::logic_error("registry entry depends on itself: " + key.name().toStdString());

    // Hooks registered during creation wait here until the value exists.
    m_pendingHooks[&key];
    ProviderRef ref(*this, key);
    std::shared_ptr<void> value;
    try {
        const auto override = m_overrides.find(&key);
        value = override != m_overrides.end() ? override->second(ref) : defaultFactory(ref);
    } catch (...) {
        // Without this the key would still count as being created, and the next read would report
        // a cycle instead of trying again.
        m_pendingHooks.erase(&key);
        throw;
    }
    Entry entry;
    entry.value = value;
    entry.disposeHooks = std::move(m_pendingHooks[&key]);
    entry.order = m_nextOrder++;
    m_pendingHooks.erase(&key);
    m_entries.emplace(&key, std::move(entry));
    return value;
}

void Registry::addDependent(Key dependency, Key dependent) {
    auto it = m_entries.find(dependency);
    if (it != m_entries.end() && std::find(it->second.dependents.begin(), it->second.dependents.end(),
                                           dependent) == it->second.dependents.end())
        it->second.dependents.push_back(dependent);
}

void Registry::addDisposeHook(Key key, std::function<void()> hook) {
    if (auto it = m_entries.find(key); it != m_entries.end())
        it->second.disposeHooks.push_back(std::move(hook));
    else
        m_pendingHooks[key].push_back(std::move(hook));
}

void Registry::invalidate(const ProviderKey& provider) {
    auto it = m_entries.find(&provider);
    // Also ends the recursion for a dependent already discarded by another path, or one whose
    // factory failed after it had watched this entry.
    if (it == m_entries.end())
        return;
    // The entry leaves the map before anything else runs, so it cannot be discarded twice; the
    // local copy holds the value until its hooks have finished.
    Entry entry = std::move(it->second);
    m_entries.erase(it);
    for (const Key dependent : entry.dependents)
        invalidate(*dependent);
    for (auto hook = entry.disposeHooks.rbegin(); hook != entry.disposeHooks.rend(); ++hook)
        (*hook)();
}

void Registry::disposeAll() {
    m_disposingAll = true;
    // One invalidation can remove several entries, so the newest is looked up afresh each round.
    while (!m_entries.empty()) {
        const auto newest =
            std::max_element(m_entries.begin(), m_entries.end(),
                             [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
        invalidate(*newest->first);
    }
    m_disposingAll = false;
}
