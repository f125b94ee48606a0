#pragma once

#include "registry.h"

#include <chrono>

using Duration = std::chrono::milliseconds;

/// How long a transient notice at the bottom of the window stays: 4 s.
extern const Provider<Duration> noticeDurationProvider;
/// How long the UID footer's button reads "Скопировано" after a copy: 2 s.
extern const Provider<Duration> copiedFeedbackDurationProvider;

/// A duration entry with a fixed production value.
[[nodiscard]] Provider<Duration> durationProvider(const QString& name, Duration value);
