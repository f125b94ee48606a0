/*
 * Turns the rows of received codes into what a table shows: texts for time, status and tooltip,
 * and the role values that QML delegates read. The model's data method works these out from the
 * entry on each request, so a sender's new name needs only a change signal for its rows, not a new
 * entry. The holder finds rows by serial and replaces them whole.
 */
#include "received_codes_model.h"

#include "allowed_senders_model.h"
#include "base/uid_validator.h"
#include "keyboard_text_safety.h"
#include "received_code_marks.h"

QString formatTime(const QDateTime& receivedAt) {
    return receivedAt.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString receivedQrStatusLabel(ReceivedQrStatus status, ReceiverOutputMode outputMode) {
    // The output mode matters only for a completed output. With no default branch, a compiler can
    // warn when a new status lacks a label.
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
    case ReceivedQrStatus::refused:
        return QStringLiteral("Отклонено");
    }
    return {};
}

namespace {
// The first that applies wins: the error, then the refusal naming its sender, then the label. A
// typed code that lost two characters reads "Вставлено. Удалены управляющие символы: 2".
QString statusDetailOnce(const ReceivedQrEntry& entry) {
    if (entry.error())
        return *entry.error();
    if (entry.status() == ReceivedQrStatus::refused)
        return QStringLiteral("Источник ") + entry.from() + QStringLiteral(" не входит в разрешённые");
    QString detail = receivedQrStatusLabel(entry.status(), entry.outputMode());
    if (entry.outputMode() == ReceiverOutputMode::keyboard &&
        entry.status() == ReceivedQrStatus::outputCompleted) {
        // The entry keeps the code as received, so the count is worked out again with the filter
        // that keyboard output applies before typing.
        if (const qsizetype removed = withoutUnsafeCharacters(entry.qrCode()).removedCount; removed > 0)
            detail += QStringLiteral(". Удалены управляющие символы: %1").arg(removed);
    }
    return detail;
}
} // namespace

QString receivedQrStatusDetail(const ReceivedQrEntry& entry) {
    QString detail = statusDetailOnce(entry);
    // A sender's retry of the same message: taken in once, so the user sees why the table has one row.
    if (entry.receivedAgainCount() > 0)
        detail += QStringLiteral("\nПолучено повторно: %1").arg(entry.receivedAgainCount());
    return detail;
}

// One sender may have many rows, so the loop does not stop at the first match.
void ReceivedCodesModel::showSenderChanged(QStringView uid) {
    for (int row = 0; row < count(); ++row) {
        if (isSameUid(at(row).from(), uid))
            rowChanged(row);
    }
}

// The index holds only until the table changes, since a prepended row shifts the others; the
// serial is what can be kept across a wait.
int ReceivedCodesModel::rowOfSerial(qint64 serial) const {
    for (int row = 0; row < count(); ++row) {
        if (at(row).serial() == serial)
            return row;
    }
    return -1;
}

QVariant ReceivedCodesModel::data(const QModelIndex& index, int role) const {
    // An index that is out of range or has a parent gets an empty QVariant, so the row lookup
    // below is reached only with an existing row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ReceivedQrEntry& entry = at(index.row());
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
        return QVariant::fromValue(entry.outputMode());
    case StatusRole:
        return QVariant::fromValue(entry.status());
    case StatusTextRole:
        return receivedQrStatusLabel(entry.status(), entry.outputMode());
    case StatusDetailRole:
        return receivedQrStatusDetail(entry);
    case ErrorRole:
        // A row without an error gives an empty string rather than an invalid QVariant, so a QML
        // text binding still receives text.
        return entry.error().value_or(QString());
    case SenderNameRole:
        return m_senderNames ? m_senderNames(entry.from()).value_or(QString()) : QString();
    case VisibleQrCodeRole:
        return markedReceivedCode(entry.qrCode());
    case SerialRole:
        return entry.serial();
    case ReceivedAgainRole:
        return entry.receivedAgainCount();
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
            {ErrorRole, "error"},
            {SenderNameRole, "senderName"},
            {VisibleQrCodeRole, "visibleQrCode"},
            {SerialRole, "serial"},
            {ReceivedAgainRole, "receivedAgain"}};
}
