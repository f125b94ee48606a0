#pragma once

#include "one_shot.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <exception>
#include <optional>
#include <type_traits>

/// Ends a coroutine whose object was destroyed while it waited. Deliberately not a std::exception: it is
/// not a failure to show anyone, and handlers that collect failures pass it on (`failureUnlessGone`).
struct ObjectGone {};

/// The exception being handled, for a handler that keeps a failure to deal with later; an ObjectGone is
/// thrown on instead, so the coroutine ends. Call only inside a catch handler.
[[nodiscard]] inline std::exception_ptr failureUnlessGone() {
    try {
        throw;
    } catch (const ObjectGone&) {
        throw;
    } catch (...) {
        return std::current_exception();
    }
}

/// "Go on only if this object still exists" for the coroutines of a QObject: wrap each wait, and the
/// coroutine ends quietly (ObjectGone) when the object went away meanwhile.
///
///     const ObjectGuard alive(this);
///     const auto answer = co_await alive(fetch());
class ObjectGuard {
public:
    explicit ObjectGuard(const QObject* object)
        : m_object(object) {}

    /// True while the object exists.
    [[nodiscard]] bool exists() const { return !m_object.isNull(); }
    explicit operator bool() const { return exists(); }

    /// Awaits the task; when the object no longer exists afterwards, ObjectGone, whatever the task gave;
    /// otherwise the task's result or failure.
    template <class T> QCoro::Task<T> operator()(QCoro::Task<T> task) const {
        if constexpr (std::is_void_v<T>)
            return discardValue(guarded(m_object, withValue(std::move(task))));
        else
            return guarded(m_object, std::move(task));
    }
    template <class T> QCoro::Task<T> operator()(OneShot<T> result) const {
        return guarded(m_object, awaitOneShot(std::move(result)));
    }

private:
    template <class T> static QCoro::Task<T> awaitOneShot(OneShot<T> result) { co_return co_await result; }
    static QCoro::Task<Done> withValue(QCoro::Task<void> task) {
        co_await std::move(task);
        co_return Done{};
    }
    static QCoro::Task<void> discardValue(QCoro::Task<Done> task) { co_await std::move(task); }

    template <class T> static QCoro::Task<T> guarded(QPointer<const QObject> object, QCoro::Task<T> task) {
        // The object is checked whatever the outcome: a failure must not send its handler into a
        // destroyed object either.
        std::optional<T> value;
        std::exception_ptr failure;
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        if (object.isNull())
            throw ObjectGone{};
        if (failure)
            std::rethrow_exception(failure);
        co_return std::move(*value);
    }

    QPointer<const QObject> m_object;
};
