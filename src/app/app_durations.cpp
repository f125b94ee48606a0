/*
 * Defines the durations as registry entries, so that their readers get them through a registry,
 * not as constants.
 */
#include "app_durations.h"

const Provider<Duration> noticeDurationProvider =
    durationProvider(QStringLiteral("noticeDurationProvider"), std::chrono::seconds(4));
const Provider<Duration> copiedFeedbackDurationProvider =
    durationProvider(QStringLiteral("copiedFeedbackDurationProvider"), std::chrono::seconds(2));
