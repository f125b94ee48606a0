#pragma once

#include "received_qr_entry.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

/// "HH:mm:ss" of the local time, 24-hour clock, two digits each; no date.
[[nodiscard]] QString formatTime(const QDateTime& receivedAt);

/// The label of a row's status: "Вставлено" for a keyboard output that succeeded, "Отправлено" for the
/// other outputs, "Выполняется", "Принято" and "Ошибка" otherwise.
[[nodiscard]] QString receivedQrStatusLabel(ReceivedQrStatus status, ReceiverOutputMode outputMode);

/// The received codes table as QML shows it, newest first. It follows the receiver's snapshots row by
/// row: a new code inserts one row at the top (and removes what fell off the end), a status change
/// updates that row only, clearing removes the rows. It is never reset.
class ReceivedCodesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The output mode screen's controller holds it")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        FromRole,
        QrCodeRole,
        TimeRole,
        OutputModeRole,
        StatusRole,
        StatusTextRole,
        /// The status tooltip: the error when there is one, else the label.
        StatusDetailRole,
        ErrorRole,
    };
    Q_ENUM(Role)

    explicit ReceivedCodesModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return int(m_entries.size()); }

    /// Brings the rows in line with a snapshot's entries with the fewest row changes. Rows are told apart
    /// by their serial; a snapshot keeps the rows it still has in their order.
    void setEntries(const QList<ReceivedQrEntry>& entries);

Q_SIGNALS:
    void countChanged();

private:
    QList<ReceivedQrEntry> m_entries;
};
