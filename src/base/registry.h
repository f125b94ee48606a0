#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class Registry;
class ProviderRef;

/// What every registry key shares. The registry tells entries apart by the key object itself, so two
/// keys with the same display name never share a value; keys are therefore neither copied nor moved.
class ProviderKey {
public:
    explicit ProviderKey(QString name)
        : m_name(std::move(name)) {}
    ProviderKey(const ProviderKey&) = delete;
    ProviderKey& operator=(const ProviderKey&) = delete;

    /// For messages and debugging only.
    [[nodiscard]] const QString& name() const { return m_name; }

private:
    QString m_name;
};

/// A typed registry key with the factory that makes its value on first use.
template <class T> class Provider : public ProviderKey {
public:
    using Factory = std::function<std::shared_ptr<T>(ProviderRef&)>;
    Provider(QString name, Factory create)
        : ProviderKey(std::move(name))
        , m_create(std::move(create)) {}

    [[nodiscard]] const Factory& factory() const { return m_create; }

private:
    Factory m_create;
};

/// What a factory sees while it creates an entry: other entries, and a place for dispose hooks.
class ProviderRef {
public:
    /// Reads another entry and records that this one depends on it: invalidating that entry
    /// invalidates this one too.
    template <class T> std::shared_ptr<T> watch(const Provider<T>& provider);
    /// Reads another entry once, without depending on it.
    template <class T> std::shared_ptr<T> read(const Provider<T>& provider);
    /// Runs when the registry discards this entry (invalidation or the registry's end).
    void onDispose(std::function<void()> hook);
    [[nodiscard]] Registry& registry() { return m_registry; }

private:
    friend class Registry;
    ProviderRef(Registry& registry, const ProviderKey& key)
        : m_registry(registry)
        , m_key(key) {}
    Registry& m_registry;
    const ProviderKey& m_key;
};

/// Shared state registry: typed entries created on first use and kept until invalidated or until the
/// registry ends; dispose hooks run in reverse creation order. Tests override entries before use.
class Registry {
public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    ~Registry();

    /// The entry's value, created on first use.
    template <class T> std::shared_ptr<T> read(const Provider<T>& provider) {
        return std::static_pointer_cast<T>(readErased(provider, [&provider](ProviderRef& ref) {
            return std::static_pointer_cast<void>(provider.factory()(ref));
        }));
    }

    /// Replaces an entry's factory (tests). Takes effect for values created after the call.
    template <class T> void overrideWith(const Provider<T>& provider, typename Provider<T>::Factory factory) {
        m_overrides[&provider] = [factory = std::move(factory)](ProviderRef& ref) {
            return std::static_pointer_cast<void>(factory(ref));
        };
    }
    /// Replaces an entry with a fixed value (tests).
    template <class T> void overrideWithValue(const Provider<T>& provider, std::shared_ptr<T> value) {
        overrideWith<T>(provider, [value](ProviderRef&) { return value; });
    }

    /// Discards the entry's value (running its dispose hooks) and that of every entry that watches it;
    /// the next read creates it again.
    void invalidate(const ProviderKey& provider);

    /// True when the entry currently holds a value.
    [[nodiscard]] bool contains(const ProviderKey& provider) const { return m_entries.count(&provider) > 0; }

    /// Discards every entry, newest first.
    void disposeAll();
    /// True while `disposeAll` runs (the registry's end): dispose hooks must then not read entries again.
    [[nodiscard]] bool isDisposingAll() const { return m_disposingAll; }

private:
    friend class ProviderRef;
    using Key = const ProviderKey*;
    using ErasedFactory = std::function<std::shared_ptr<void>(ProviderRef&)>;
    struct Entry {
        std::shared_ptr<void> value;
        std::vector<std::function<void()>> disposeHooks;
        std::vector<Key> dependents;
        quint64 order = 0;
    };

    std::shared_ptr<void> readErased(const ProviderKey& key, const ErasedFactory& defaultFactory);
    void addDependent(Key dependency, Key dependent);
    void addDisposeHook(Key key, std::function<void()> hook);

    std::unordered_map<Key, Entry> m_entries;
    std::unordered_map<Key, ErasedFactory> m_overrides;
    std::unordered_map<Key, std::vector<std::function<void()>>> m_pendingHooks;
    quint64 m_nextOrder = 0;
    bool m_disposingAll = false;
};

template <class T> std::shared_ptr<T> ProviderRef::watch(const Provider<T>& provider) {
    auto value = m_registry.read(provider);
    m_registry.addDependent(&provider, &m_key);
    return value;
}

template <class T> std::shared_ptr<T> ProviderRef::read(const Provider<T>& provider) {
    return m_registry.read(provider);
}
