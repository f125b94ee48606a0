/*
 * Converts one history entry to its stored JSON object and back, and instants to ISO 8601 text and
 * back. `fromJson` refuses an element without a valid receiver, a non-blank code or a readable
 * time, and falls back to defaults for the rest. `toJson` writes the time with `isoUtcText`, and
 * `parseIsoDateTime` reads that form and several looser ones.
 */
#include "sent_code_history_entry.h"

#include "base/text.h"
#include "base/uid_validator.h"
#include "core/relay_payload.h"

#include <QDateTime>
#include <QRegularExpression>

using namespace std::chrono;

namespace {
QString padded(qint64 value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// A member that is absent, null or of another type gives none, so callers treat a number under
// "value" just like a missing "value".
std::optional<QString> stringMember(const Json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string())
        return std::nullopt;
    return fromStdString(member->get<std::string>());
}
} // namespace

const EnumNames<SentCodeHistoryStatus>& sentCodeHistoryStatusNames() {
    // These names are part of the stored data: after a rename, old "failed" entries would match no
    // name and `fromJson` would read them as delivered.
    static const EnumNames<SentCodeHistoryStatus> names{{SentCodeHistoryStatus::delivered, "delivered"},
                                                        {SentCodeHistoryStatus::failed, "failed"}};
    return names;
}

QString isoUtcText(Instant instant) {
    // `floor` rounds towards the past, so the time of day stays non-negative before 1970 too: one
    // second before the epoch is day -1 at 23:59:59, not day 0 at minus one second.
    const auto midnight = floor<days>(instant);
    const year_month_day date{midnight};
    const hh_mm_ss<microseconds> time{instant - midnight};
    const int year = int(date.year());
    // Years outside 0 to 9999 get a sign and six digits, 12026 becoming "+012026". The sign is put
    // on separately, so the zeros pad only the absolute value.
    const QString yearText =
        year >= 0 && year <= 9999
            ? padded(year, 4)
            : (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + padded(std::abs(year), 6);
    const qint64 micros = time.subseconds().count();
    // 120000 microseconds give "120"; 123456 give "123" and then "456"; 5 give "000" and then
    // "005", the inner zeros keeping each digit in its place.
    QString fraction = padded(micros / 1000, 3);
    if (micros % 1000 != 0)
        fraction += padded(micros % 1000, 3);
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7Z")
        .arg(yearText, padded(unsigned(date.month()), 2), padded(unsigned(date.day()), 2),
             padded(time.hours().count(), 2), padded(time.minutes().count(), 2),
             padded(time.seconds().count(), 2), fraction);
}

std::optional<Instant> parseIsoDateTime(QStringView text) {
    // Each separator is optional by itself, so "20260301" matches as well: the year first takes up
    // to six digits, then gives back two for the month and the day to fit. The zone sits inside
    // the time part, so a date alone cannot carry one.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(( ?[zZ]| ?([+-])(\d\d)(?::?(\d\d))?)?)?$)"));
    const QRegularExpressionMatch match = pattern.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;
    // A group that took no part in the match reads as 0, so a date alone means midnight and an
    // offset such as "+03" has zero minutes.
    const auto number = [&match](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    // The pattern checks only digits; this turns away 30 February, hour 24 and second 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The fraction is filled up or cut to six digits, so its number is the microseconds: "5"
    // becomes "500000", and "1234567" becomes "123456".
    const QString fraction = (match.captured(7) + QStringLiteral("000000")).left(6);
    const microseconds sinceMidnight =
        seconds(time.msecsSinceStartOfDay() / 1000) + microseconds(fraction.toInt());

    if (match.capturedView(8).isEmpty()) {
        // No zone: local time, as written by the device itself.
        const QDateTime local(date, QTime(0, 0), Qt::LocalTime);
        return Instant(milliseconds(local.toMSecsSinceEpoch())) + sinceMidnight;
    }
    const sys_days utcDay =
        year_month_day{year(number(1)), month(unsigned(number(2))), day(unsigned(number(3)))};
    Instant instant = utcDay + sinceMidnight;
    if (!match.capturedView(9).isEmpty()) {
        // The offset is how far the written time is ahead of UTC, so a plus is subtracted:
        // 11:15:30+03:00 becomes 08:15:30 UTC. With "Z" the sign group is empty and nothing is
        // shifted.
        const minutes offset = hours(number(10)) + minutes(number(11));
        instant += match.capturedView(9) == u"-" ? offset : -offset;
    }
    return instant;
}

std::optional<SentCodeHistoryEntry> SentCodeHistoryEntry::fromJson(const Json& element) {
    if (!element.is_object())
        return std::nullopt;
    const std::optional<QString> targetUid = stringMember(element, "target_uid");
    const std::optional<QString> value = stringMember(element, "value");
    const std::optional<QString> sentAtText = stringMember(element, "sent_at");
    // Without any one of these the entry cannot be shown or sent again. It gives none instead of
    // throwing, so a list reader can skip this element and keep its neighbours.
    if (!targetUid || !isValidUid(*targetUid) || !value || isBlank(*value) || !sentAtText)
        return std::nullopt;
    const std::optional<Instant> sentAt = parseIsoDateTime(*sentAtText);
    if (!sentAt)
        return std::nullopt;

    SentCodeHistoryEntry entry;
    entry.targetUid = trimmed(*targetUid);
    // Kept exactly as stored, because the history recognises the same code by exact comparison.
    entry.value = *value;
    entry.sentAt = *sentAt;
    const std::optional<QString> status = stringMember(element, "status");
    entry.status =
        status ? sentCodeHistoryStatusNames().valueNamed(*status).value_or(SentCodeHistoryStatus::delivered)
               : SentCodeHistoryStatus::delivered;
    if (const std::optional<QString> error = stringMember(element, "error"); error && !isBlank(*error))
        entry.error = trimmed(*error);
    // An id the relay would not take is no id: such an entry is retried under a new one.
    if (const std::optional<QString> id = stringMember(element, "message_id"))
        entry.messageId = usableMessageId(*id);
    return entry;
}

Json SentCodeHistoryEntry::toJson() const {
    Json object = Json::object();
    object["target_uid"] = toStdString(targetUid);
    object["value"] = toStdString(value);
    object["sent_at"] = toStdString(isoUtcText(sentAt));
    object["status"] = toStdString(sentCodeHistoryStatusNames().nameOf(status));
    // Absent optionals leave their key out rather than writing null.
    if (error)
        object["error"] = toStdString(*error);
    if (messageId)
        object["message_id"] = toStdString(*messageId);
    return object;
}
