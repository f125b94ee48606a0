/*
 * Wraps a fixed duration as a registry entry and suspends a coroutine on a timer.
 */
#include "timing.h"

#include <QCoroTimer>
#include <QTimer>

Provider<Duration> durationProvider(QString name, Duration value) {
    return {std::move(name), [value](ProviderRef&) { return std::make_shared<Duration>(value); }};
}

QCoro::Task<void> delayFor(Duration duration) {
    // Lives in the coroutine frame, so it survives the suspension.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}
