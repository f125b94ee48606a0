#pragma once

// Values the sender tests share: instants, receiver UIDs by letter, entries described as text.
#include "base/clock.h"
#include "features/sender/sent_code_history_entry.h"

#include <QString>

/// An instant in UTC.
inline Instant utcInstant(int year, unsigned month, unsigned day, int hour, int minute, int second,
                          qint64 micros = 0) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
           hours(hour) + minutes(minute) + seconds(second) + microseconds(micros);
}

/// A distinct valid receiver UID for each letter (A, B, C, ...).
inline QString uidFor(QChar letter) {
    return QStringLiteral("%1-0000-4000-8000-000000000000").arg(letter.unicode(), 8, 16, QLatin1Char('0'));
}

/// "uid|value|sent_at|status|error" for comparing entries in tables.
inline QString describe(const SentCodeHistoryEntry& entry) {
    return QStringList{entry.targetUid, entry.value, isoUtcText(entry.sentAt),
                       entry.status == SentCodeHistoryStatus::failed ? QStringLiteral("failed")
                                                                     : QStringLiteral("delivered"),
                       entry.error.value_or(QStringLiteral("-"))}
        .join(QLatin1Char('|'));
}

/// A clock that reads `now` and then moves it on by one millisecond.
inline std::shared_ptr<Clock> steppingClock(std::shared_ptr<Instant> now) {
    return std::make_shared<Clock>([now] {
        const Instant current = *now;
        *now += std::chrono::milliseconds(1);
        return current;
    });
}
