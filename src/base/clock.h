#pragma once

#include "registry.h"

#include <chrono>
#include <functional>

/// A point in time with microsecond resolution, counted from the Unix epoch in UTC.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

/// Where "now" comes from for everything that stamps or numbers by time (history entries, message ids).
/// Tests replace `clockProvider` with a clock they set.
class Clock {
public:
    using Source = std::function<Instant()>;

    /// The system clock, or `source` when given.
    explicit Clock(Source source = {});

    [[nodiscard]] Instant now() const;
    /// The system's current time.
    [[nodiscard]] static Instant systemNow();

private:
    Source m_source;
};

/// The application's clock: the system clock, kept for the whole run.
extern const Provider<Clock> clockProvider;
