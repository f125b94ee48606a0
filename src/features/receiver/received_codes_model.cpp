#include "received_codes_model.h"

#include <QSet>

QString formatTime(const QDateTime& receivedAt) {
    return receivedAt.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString receivedQrStatusLabel(ReceivedQrStatus status, ReceiverOutputMode outputMode) {
    switch (status) {
    case ReceivedQrStatus::pending:
        return QStringLiteral("Выполняется");
    case ReceivedQrStatus::received:
        return QStringLiteral("Принято");
    case ReceivedQrStatus::outputCompleted:
        return outputMode == ReceiverOutputMode::keyboard ? QStringLiteral("Вставлено")
                                                          : QStringLiteral("Отправлено");
    case ReceivedQrStatus::outputFailed:
        return QStringLiteral("Ошибка");
    }
    return {};
}

ReceivedCodesModel::ReceivedCodesModel(QObject* parent)
    : QAbstractListModel(parent) {}

int ReceivedCodesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ReceivedCodesModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ReceivedQrEntry& entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case QrCodeRole:
        return entry.qrCode();
    case EntryIdRole:
        return entry.id();
    case FromRole:
        return entry.from();
    case TimeRole:
        return formatTime(entry.receivedAt());
    case OutputModeRole:
        return static_cast<int>(entry.outputMode());
    case StatusRole:
        return static_cast<int>(entry.status());
    case StatusTextRole:
        return receivedQrStatusLabel(entry.status(), entry.outputMode());
    case StatusDetailRole:
        return entry.error().value_or(receivedQrStatusLabel(entry.status(), entry.outputMode()));
    case ErrorRole:
        return entry.error().value_or(QString());
    default:
        return {};
    }
}

QHash<int, QByteArray> ReceivedCodesModel::roleNames() const {
    return {{EntryIdRole, "entryId"},
            {FromRole, "from"},
            {QrCodeRole, "qrCode"},
            {TimeRole, "time"},
            {OutputModeRole, "outputMode"},
            {StatusRole, "status"},
            {StatusTextRole, "statusText"},
            {StatusDetailRole, "statusDetail"},
            {ErrorRole, "error"}};
}

void ReceivedCodesModel::setEntries(const QList<ReceivedQrEntry>& entries) {
    const int countBefore = count();

    // Rows the snapshot no longer has go first, bottom up, in contiguous runs.
    QSet<quint64> kept;
    kept.reserve(entries.size());
    for (const ReceivedQrEntry& entry : entries)
        kept.insert(entry.serial());
    for (int row = int(m_entries.size()) - 1; row >= 0;) {
        if (kept.contains(m_entries.at(row).serial())) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !kept.contains(m_entries.at(first - 1).serial()))
            --first;
        beginRemoveRows({}, first, row);
        m_entries.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }

    // The holder never reorders rows; should a snapshot do so anyway, start over rather than show wrong rows.
    qsizetype matched = 0;
    for (const ReceivedQrEntry& entry : entries) {
        if (matched < m_entries.size() && m_entries.at(matched).serial() == entry.serial())
            ++matched;
    }
    if (matched != m_entries.size()) {
        beginResetModel();
        m_entries = entries;
        endResetModel();
        if (count() != countBefore)
            Q_EMIT countChanged();
        return;
    }

    // The rest are in the snapshot's order: walk it, inserting new rows in runs and updating changed ones.
    int row = 0;
    while (row < entries.size()) {
        if (row < m_entries.size() && m_entries.at(row).serial() == entries.at(row).serial()) {
            if (!(m_entries.at(row) == entries.at(row))) {
                m_entries[row] = entries.at(row);
                const QModelIndex changed = index(row);
                Q_EMIT dataChanged(changed, changed);
            }
            ++row;
            continue;
        }
        int last = row;
        const quint64 next = row < m_entries.size() ? m_entries.at(row).serial() : 0;
        while (last + 1 < entries.size() &&
               (row >= m_entries.size() || entries.at(last + 1).serial() != next))
            ++last;
        beginInsertRows({}, row, last);
        for (int i = row; i <= last; ++i)
            m_entries.insert(i, entries.at(i));
        endInsertRows();
        row = last + 1;
    }

    if (count() != countBefore)
        Q_EMIT countChanged();
}
