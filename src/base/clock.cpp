/*
 * Takes the time from the given source when there is one, otherwise from the system clock
 * converted to whole microseconds.
 */
#include "clock.h"

Clock::Clock(Source source)
    : m_source(std::move(source)) {}

Instant Clock::now() const {
    return m_source ? m_source() : systemNow();
}

Instant Clock::systemNow() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

const Provider<Clock> clockProvider{QStringLiteral("clockProvider"),
                                    [](ProviderRef&) { return std::make_shared<Clock>(); }};
