/*
 * Builds duration entries whose factory captures the value and hands out a shared copy, so readers
 * dereference a pointer rather than use a bare constant.
 */
#include "timing.h"

Provider<Duration> durationProvider(const QString& name, Duration value) {
    return {name, [value](ProviderRef&) { return std::make_shared<Duration>(value); }};
}

const Provider<Duration> noticeDurationProvider =
    durationProvider(QStringLiteral("noticeDurationProvider"), std::chrono::seconds(4));
const Provider<Duration> copiedFeedbackDurationProvider =
    durationProvider(QStringLiteral("copiedFeedbackDurationProvider"), std::chrono::seconds(2));
