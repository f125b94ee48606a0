#pragma once

#include "timing.h"

#include <QCoroTask>
#include <QTimer>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

/// A result settled once (later settle requests are ignored) and awaited by one coroutine. Copies share
/// the result, so handlers can hold one while a coroutine awaits another.
///
/// The waiting coroutine resumes from the event loop, after the step that settled the result: a socket
/// or timer handler that settles it is never re-entered by the code that waited.
template <class T> class OneShot {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool settled = false;
        std::coroutine_handle<> waiter;
    };

public:
    OneShot()
        : m_state(std::make_shared<State>()) {}

    [[nodiscard]] bool isSettled() const { return m_state->settled; }

    /// Settles with a value; false when it was settled before.
    bool complete(T value) const {
        if (m_state->settled)
            return false;
        m_state->value.emplace(std::move(value));
        settle();
        return true;
    }
    /// Settles with a failure; false when it was settled before.
    bool fail(std::exception_ptr error) const {
        if (m_state->settled)
            return false;
        m_state->error = std::move(error);
        settle();
        return true;
    }
    template <class E> bool fail(E error) const { return fail(std::make_exception_ptr(std::move(error))); }

    struct Awaiter {
        std::shared_ptr<State> state;
        [[nodiscard]] bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
        T await_resume() {
            if (state->error)
                std::rethrow_exception(state->error);
            return std::move(*state->value);
        }
    };
    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    void settle() const {
        m_state->settled = true;
        if (auto waiter = std::exchange(m_state->waiter, {}))
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }

    std::shared_ptr<State> m_state;
};

/// The value of a OneShot that only says "it happened" (QCoro's tasks reserve std::monostate).
struct Done {};
/// A OneShot that carries no value.
using Completion = OneShot<Done>;

/// Awaits the result at most `limit`; when the time is up the result is settled with `timeoutFailure`.
/// The timer is precise, so the limit is never cut short.
///
/// GCC 12 destroys a lambda twice when it is converted to a std::function argument of a coroutine inside
/// a co_await expression, so this takes the failure itself rather than a callback.
template <class T>
QCoro::Task<T> awaitWithin(OneShot<T> result, Duration limit, std::exception_ptr timeoutFailure) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [result, timeoutFailure] { result.fail(timeoutFailure); });
    timer.start(limit);
    co_return co_await result;
}
