#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class Registry;
class ProviderRef;

/// A typed registry key. The name identifies the entry; the factory makes its value on first use.
template <class T> struct Provider {
    using Factory = std::function<std::shared_ptr<T>(ProviderRef&)>;
    QString name;
    Factory create;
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
    ProviderRef(Registry& registry, QString name)
        : m_registry(registry)
        , m_name(std::move(name)) {}
    Registry& m_registry;
    QString m_name;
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
        return std::static_pointer_cast<T>(readErased(provider.name, [&provider](ProviderRef& ref) {
            return std::static_pointer_cast<void>(provider.create(ref));
        }));
    }

    /// Replaces an entry's factory (tests). Takes effect for values created after the call.
    template <class T> void overrideWith(const Provider<T>& provider, typename Provider<T>::Factory factory) {
        m_overrides[provider.name] = [factory = std::move(factory)](ProviderRef& ref) {
            return std::static_pointer_cast<void>(factory(ref));
        };
    }
    /// Replaces an entry with a fixed value (tests).
    template <class T> void overrideWithValue(const Provider<T>& provider, std::shared_ptr<T> value) {
        overrideWith<T>(provider, [value](ProviderRef&) { return value; });
    }

    /// Discards the entry's value (running its dispose hooks) and that of every entry that watches it;
    /// the next read creates it again.
    void invalidate(const QString& name);
    template <class T> void invalidate(const Provider<T>& provider) { invalidate(provider.name); }

    /// True when the entry currently holds a value.
    [[nodiscard]] bool contains(const QString& name) const { return m_entries.count(name) > 0; }

    /// Discards every entry, newest first.
    void disposeAll();

private:
    friend class ProviderRef;
    using ErasedFactory = std::function<std::shared_ptr<void>(ProviderRef&)>;
    struct Entry {
        std::shared_ptr<void> value;
        std::vector<std::function<void()>> disposeHooks;
        std::vector<QString> dependents;
        quint64 order = 0;
    };

    std::shared_ptr<void> readErased(const QString& name, const ErasedFactory& defaultFactory);
    void addDependent(const QString& dependency, const QString& dependent);
    void addDisposeHook(const QString& name, std::function<void()> hook);

    struct QStringHash {
        size_t operator()(const QString& s) const { return qHash(s); }
    };
    std::unordered_map<QString, Entry, QStringHash> m_entries;
    std::unordered_map<QString, ErasedFactory, QStringHash> m_overrides;
    std::unordered_map<QString, std::vector<std::function<void()>>, QStringHash> m_pendingHooks;
    quint64 m_nextOrder = 0;
};

template <class T> std::shared_ptr<T> ProviderRef::watch(const Provider<T>& provider) {
    auto value = m_registry.read(provider);
    m_registry.addDependent(provider.name, m_name);
    return value;
}

template <class T> std::shared_ptr<T> ProviderRef::read(const Provider<T>& provider) {
    return m_registry.read(provider);
}
