/*
 * Serves the history entries to QML by role and marks those being sent again. The mark is not part
 * of an entry: it is one shared instant that `data` compares with each entry's `sentAt`, so
 * changing it must also announce the rows it touches.
 */
#include "sent_code_history_model.h"

#include <QDateTime>

QString formatHistoryDate(Instant instant) {
    const qint64 millis = std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
    const QDate date = local.date();
    const QTime time = local.time();
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1.%2.%3 %4:%5:%6")
        .arg(two(date.day()), two(date.month()), QString::number(date.year()), two(time.hour()),
             two(time.minute()), two(time.second()));
}

QVariant SentCodeHistoryModel::data(const QModelIndex& index, int role) const {
    // Past this check the row is known to exist, so `at` gets no index out of range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SentCodeHistoryEntry& entry = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case CodeRole:
        return visibleCodeValue(entry.value);
    case StatusRole:
        return QVariant::fromValue(entry.status);
    case DateTextRole:
        return formatHistoryDate(entry.sentAt);
    case HasErrorRole:
        return entry.error.has_value();
    case ErrorTextRole:
        return entry.error.value_or(QString());
    case IsRepeatingRole:
        // With no instant set the comparison is false for each row, so nothing is marked.
        return m_repeatingSentAt == entry.sentAt;
    default:
        return {};
    }
}

QHash<int, QByteArray> SentCodeHistoryModel::roleNames() const {
    return {{CodeRole, "code"},         {StatusRole, "status"},       {DateTextRole, "dateText"},
            {HasErrorRole, "hasError"}, {ErrorTextRole, "errorText"}, {IsRepeatingRole, "isRepeating"}};
}

void SentCodeHistoryModel::setRepeatingSentAt(std::optional<Instant> sentAt) {
    if (sentAt == m_repeatingSentAt)
        return;
    // The new instant is stored before any row is announced, so a view that asks `data` at once
    // already gets the new answer. Both the old and the new rows need announcing, or the old one
    // would go on looking marked.
    const std::optional<Instant> previous = std::exchange(m_repeatingSentAt, sentAt);
    markRowsAt(previous);
    markRowsAt(m_repeatingSentAt);
}

// Compares the raw code, letter case and spaces included, and gives the first match.
int SentCodeHistoryModel::rowOfValue(const QString& value) const {
    for (int row = 0; row < rowCount(); ++row) {
        if (at(row).value == value)
            return row;
    }
    return -1;
}

void SentCodeHistoryModel::markRowsAt(const std::optional<Instant>& sentAt) {
    if (!sentAt)
        return;
    // Runs through to the end, since two entries may share an instant and both would then be
    // marked.
    for (int row = 0; row < rowCount(); ++row) {
        if (at(row).sentAt == *sentAt)
            rowChanged(row);
    }
}
