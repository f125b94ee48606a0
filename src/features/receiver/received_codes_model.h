#pragma once

#include "app/list_model.h"
#include "received_qr_entry.h"

#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

/// "HH:mm:ss" of the local time, 24-hour clock, two digits each; no date.
[[nodiscard]] QString formatTime(const QDateTime& receivedAt);

/// The label of a row's status: "Вставлено" for a keyboard output that succeeded, "Отправлено" for the
/// other outputs, "Выполняется", "Принято", "Ошибка" and "Отклонено" otherwise.
[[nodiscard]] QString receivedQrStatusLabel(ReceivedQrStatus status, ReceiverOutputMode outputMode);

/// The status tooltip of a row: its error when there is one, else its label; a code typed without the
/// characters that are unsafe to type says how many were taken out; a row whose message came again says
/// how often ("Получено повторно: N", on a line of its own).
[[nodiscard]] QString receivedQrStatusDetail(const ReceivedQrEntry& entry);

/// The received codes table, newest first, as the receiver holder keeps it and QML shows it.
class ReceivedCodesModel : public ListModel<ReceivedQrEntry> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The receiver holder owns it")
    // Declared again: QML's type tools do not see the properties of a class template's base.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        /// The sender's message id, shown as data only.
        EntryIdRole = Qt::UserRole + 1,
        FromRole,
        QrCodeRole,
        TimeRole,
        /// The row's `ReceiverOutputMode`.
        OutputModeRole,
        /// The row's `ReceivedQrStatus`.
        StatusRole,
        StatusTextRole,
        /// The status tooltip (`receivedQrStatusDetail`).
        StatusDetailRole,
        ErrorRole,
        /// The name the user gave the sender; empty when it has none.
        SenderNameRole,
        /// The code with its control characters marked (`markedReceivedCode`).
        VisibleQrCodeRole,
        /// The receiver's own number of the row (`ReceivedQrEntry::serial`): what the row's buttons pass.
        SerialRole,
        /// How many times the row's message came again (`ReceivedQrEntry::receivedAgainCount`).
        ReceivedAgainRole,
    };
    Q_ENUM(Role)

    /// The name the user gave a sender, if any.
    using SenderNames = std::function<std::optional<QString>(const QString& uid)>;

    using ListModel::ListModel;

    /// Where the rows find the names of their senders.
    void setSenderNames(SenderNames names) { m_senderNames = std::move(names); }
    /// What a sender's rows show changed (its name, or whether it is allowed).
    void showSenderChanged(QStringView uid);

    /// The index of the row with the serial, or -1 when the table no longer holds it.
    [[nodiscard]] int rowOfSerial(qint64 serial) const;

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    SenderNames m_senderNames;
};
