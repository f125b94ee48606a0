#pragma once

#include "base/registry.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

/// Holds `AsyncValuePhase` for QML (as AsyncValuePhase.Loading); a class rather than a namespace, because
/// Qt 6.4's compiled QML finds the enumerations of registered classes only.
class AsyncValuePhases : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AsyncValuePhase)
    QML_UNCREATABLE("An enumeration only")

public:
    /// Where a value read from storage stands. The capitalised keys name the same values for QML.
    enum class AsyncValuePhase {
        loading,
        failed,
        data,

        Loading = loading,
        Failed = failed,
        Data = data,
    };
    Q_ENUM(AsyncValuePhase)
};

using AsyncValuePhase = AsyncValuePhases::AsyncValuePhase;

/// Whether the registry keeps an asynchronous value once no screen watches it.
enum class AsyncValueLifetime { whileWatched, wholeRun };

/// What every asynchronous value shares: its phase, its failure, its watchers and its signals.
class AsyncValueBase : public QObject {
    Q_OBJECT

public:
    [[nodiscard]] AsyncValuePhase phase() const { return m_phase; }
    /// The failure of the `failed` phase.
    [[nodiscard]] std::exception_ptr error() const { return m_error; }
    [[nodiscard]] AsyncValueLifetime lifetime() const { return m_lifetime; }
    /// True once the registry discarded this value (an invalidation or the registry's end).
    [[nodiscard]] bool isDiscarded() const { return m_discarded; }

    void addWatcher() { ++m_watchers; }
    /// The watchers left.
    int removeWatcher() { return --m_watchers; }

Q_SIGNALS:
    /// The load finished (data or failure).
    void changed();
    /// The registry discarded the value; watchers read the entry again.
    void discarded();

protected:
    explicit AsyncValueBase(AsyncValueLifetime lifetime)
        : m_lifetime(lifetime) {}
    void settle(std::exception_ptr error);
    void discard();

private:
    AsyncValuePhase m_phase = AsyncValuePhase::loading;
    std::exception_ptr m_error;
    AsyncValueLifetime m_lifetime;
    bool m_discarded = false;
    int m_watchers = 0;
};

/// A value read from storage, published through the registry with three phases: loading, failed or data.
/// The factory of its entry starts the load (`start`); invalidating the entry discards the value, and the
/// watchers read a new one (AsyncValueWatch).
template <class T> class AsyncValue : public AsyncValueBase {
public:
    using Load = std::function<QCoro::Task<T>()>;

    /// Makes the value of a registry entry and starts loading it.
    static std::shared_ptr<AsyncValue> start(ProviderRef& ref, Load load, AsyncValueLifetime lifetime) {
        std::shared_ptr<AsyncValue> value(new AsyncValue(lifetime));
        const std::weak_ptr<AsyncValue> weak = value;
        ref.onDispose([weak] {
            if (const auto discarded = weak.lock())
                discarded->discard();
        });
        run(weak, std::move(load));
        return value;
    }

    /// The data of the `data` phase.
    [[nodiscard]] const std::optional<T>& value() const { return m_value; }

private:
    explicit AsyncValue(AsyncValueLifetime lifetime)
        : AsyncValueBase(lifetime) {}

    static QCoro::Task<void> run(std::weak_ptr<AsyncValue> weak, Load load) {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await load());
        } catch (...) {
            error = std::current_exception();
        }
        const auto self = weak.lock();
        if (!self || self->isDiscarded())
            co_return; // its watchers have moved on to a newer value
        self->m_value = std::move(value);
        self->settle(error);
    }

    std::optional<T> m_value;
};

/// A screen's watch of an asynchronous registry entry: follows the current value, reads the entry again
/// whenever it is invalidated, and tells the screen what to show. After an invalidation the previous data
/// (or failure) stays shown until the new value arrives; only the first read shows `loading`. When the
/// last watch of a `whileWatched` value ends, the entry is discarded.
template <class T> class AsyncValueWatch {
public:
    AsyncValueWatch(Registry& registry, const Provider<AsyncValue<T>>& provider, QObject* context,
                    std::function<void()> onChange)
        : m_registry(&registry)
        , m_provider(provider)
        , m_context(context)
        , m_onChange(std::move(onChange)) {
        follow();
    }
    AsyncValueWatch(const AsyncValueWatch&) = delete;
    AsyncValueWatch& operator=(const AsyncValueWatch&) = delete;

    ~AsyncValueWatch() {
        const auto current = release();
        if (current && m_registry && current->removeWatcher() == 0 &&
            current->lifetime() == AsyncValueLifetime::whileWatched)
            m_registry->invalidate(m_provider);
    }

    /// What the screen shows.
    [[nodiscard]] AsyncValuePhase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<T>& value() const { return m_value; }
    [[nodiscard]] std::exception_ptr error() const { return m_error; }
    /// True while a new value is read and the previous content stays shown.
    [[nodiscard]] bool isRefreshing() const {
        return m_current && m_current->phase() == AsyncValuePhase::loading &&
               m_phase != AsyncValuePhase::loading;
    }

private:
    void follow() {
        m_current = m_registry->read(m_provider);
        m_current->addWatcher();
        m_connections[0] =
            QObject::connect(m_current.get(), &AsyncValueBase::changed, m_context, [this] { update(); });
        m_connections[1] = QObject::connect(m_current.get(), &AsyncValueBase::discarded, m_context, [this] {
            release();
            // At the registry's end nothing is read again, and the registry is not touched afterwards.
            if (m_registry->isDisposingAll()) {
                m_registry = nullptr;
                return;
            }
            follow();
        });
        update();
    }

    /// Stops following the current value and hands it back.
    std::shared_ptr<AsyncValue<T>> release() {
        for (auto& connection : m_connections)
            QObject::disconnect(connection);
        return std::exchange(m_current, nullptr);
    }

    void update() {
        const AsyncValuePhase phase = m_current->phase();
        if (phase == AsyncValuePhase::loading && m_phase != AsyncValuePhase::loading) {
            m_onChange(); // the previous content stays; only the refresh flag changed
            return;
        }
        m_phase = phase;
        m_value = m_current->value();
        m_error = m_current->error();
        m_onChange();
    }

    Registry* m_registry;
    const Provider<AsyncValue<T>>& m_provider;
    QObject* m_context;
    std::function<void()> m_onChange;
    std::shared_ptr<AsyncValue<T>> m_current;
    QMetaObject::Connection m_connections[2];
    AsyncValuePhase m_phase = AsyncValuePhase::loading;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};
