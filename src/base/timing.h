#pragma once

#include "registry.h"

#include <QCoroTask>
#include <chrono>

using Duration = std::chrono::milliseconds;

/// A duration entry with a fixed production value; tests override it to shorten a wait.
[[nodiscard]] Provider<Duration> durationProvider(QString name, Duration value);

/// Waits at least `duration` while the event loop keeps running. The timer is precise: a coarse timer
/// may fire up to 5 % early, and the pauses between key events and the retry delays must not be cut short.
QCoro::Task<void> delayFor(Duration duration);
