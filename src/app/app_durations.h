#pragma once

#include "base/timing.h"

/// How long a transient notice at the bottom of the window stays: 4 s.
extern const Provider<Duration> noticeDurationProvider;
/// How long the UID footer's button reads "Скопировано" after a copy: 2 s.
extern const Provider<Duration> copiedFeedbackDurationProvider;
