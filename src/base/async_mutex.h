#pragma once

#include "one_shot.h"

#include <QCoroTask>
#include <deque>
#include <utility>

/// Lets coroutines take turns at a sequence of steps that waits in between, such as reading, changing and
/// writing back a stored value: whoever holds the lock finishes before the next one starts, in the order
/// they asked. The lock goes with the `Lock` value and is released when that value ends, failure or not.
///
///     const AsyncMutex::Lock lock = co_await mutex.lock();
class AsyncMutex {
public:
    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    /// Holds the mutex until destroyed or moved from.
    class Lock {
    public:
        Lock(Lock&& other) noexcept
            : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Lock& operator=(Lock&&) = delete;
        Lock(const Lock&) = delete;
        ~Lock() {
            if (m_mutex)
                m_mutex->unlock();
        }

    private:
        friend class AsyncMutex;
        explicit Lock(AsyncMutex* mutex)
            : m_mutex(mutex) {}
        AsyncMutex* m_mutex;
    };

    /// Waits for the turn of the caller (at once when the mutex is free).
    [[nodiscard]] QCoro::Task<Lock> lock() {
        if (!m_locked) {
            m_locked = true;
            co_return Lock(this);
        }
        Completion turn;
        m_waiters.push_back(turn);
        co_await turn; // the mutex stays locked: `unlock` hands it over to this waiter
        co_return Lock(this);
    }

    [[nodiscard]] bool isLocked() const { return m_locked; }
    /// Coroutines waiting for their turn.
    [[nodiscard]] int waiting() const { return int(m_waiters.size()); }

private:
    void unlock() {
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        // The next waiter resumes from the event loop, never inside the code that released the lock.
        const Completion next = m_waiters.front();
        m_waiters.pop_front();
        next.complete(Done{});
    }

    bool m_locked = false;
    std::deque<Completion> m_waiters;
};
