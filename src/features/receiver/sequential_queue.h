#pragma once

#include <QCoroTask>
#include <deque>
#include <functional>
#include <memory>

/// Runs asynchronous steps strictly one after another, in the order they were appended: a step starts
/// only when the previous one has finished, whatever its outcome. The steps own what they need, and the
/// queue's state lives as long as steps remain, so queued work finishes even when the owner is gone.
class SequentialQueue {
public:
    /// A step starts its work when called; it should not fail (a failure is dropped, the queue goes on).
    using Step = std::function<QCoro::Task<void>()>;

    SequentialQueue()
        : m_state(std::make_shared<State>()) {}

    /// Appends a step; it starts at once when the queue is idle.
    void append(Step step) {
        m_state->steps.push_back(std::move(step));
        if (!m_state->running) {
            m_state->running = true;
            drain(m_state);
        }
    }

    /// True when no step is running or waiting.
    [[nodiscard]] bool isIdle() const { return !m_state->running; }
    /// The steps appended that have not started yet.
    [[nodiscard]] std::size_t waitingCount() const { return m_state->steps.size(); }

private:
    struct State {
        std::deque<Step> steps;
        bool running = false;
    };

    static QCoro::Task<void> drain(std::shared_ptr<State> state) {
        while (!state->steps.empty()) {
            const Step step = std::move(state->steps.front());
            state->steps.pop_front();
            try {
                co_await step();
            } catch (...) {
                // A step reports its own failure; the next one still runs.
            }
        }
        state->running = false;
    }

    std::shared_ptr<State> m_state;
};
