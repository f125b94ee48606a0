#pragma once

#include "base/clock.h"
#include "base/enum_names.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

/// Holds `ReceiverOutputMode` for QML (ReceiverOutputMode.Keyboard).
class ReceiverOutputModes : public QObject {
    Q_OBJECT
    QUILLPOST_QML_ENUMERATION(ReceiverOutputMode)

public:
    /// What the receiver does with each code; stored by name.
    enum class ReceiverOutputMode {
        none,
        keyboard,
        serialPort,
        nativeApi,

        None = none,
        Keyboard = keyboard,
        SerialPort = serialPort,
        NativeApi = nativeApi,
    };
    Q_ENUM(ReceiverOutputMode)
};

using ReceiverOutputMode = ReceiverOutputModes::ReceiverOutputMode;

/// The names the modes are stored by: "none", "keyboard", "serialPort", "nativeApi".
[[nodiscard]] const EnumNames<ReceiverOutputMode>& receiverOutputModeNames();

/// Holds `ReceivedQrStatus` for QML (ReceivedQrStatus.Pending).
class ReceivedQrStatuses : public QObject {
    Q_OBJECT
    QUILLPOST_QML_ENUMERATION(ReceivedQrStatus)

public:
    /// Where the output of one table row stands.
    enum class ReceivedQrStatus {
        pending,
        received,
        outputCompleted,
        outputFailed,
        /// The sender is not allowed while only allowed senders may send: nothing was output.
        refused,

        Pending = pending,
        Received = received,
        OutputCompleted = outputCompleted,
        OutputFailed = outputFailed,
        Refused = refused,
    };
    Q_ENUM(ReceivedQrStatus)
};

using ReceivedQrStatus = ReceivedQrStatuses::ReceivedQrStatus;

/// The local date and time of an instant.
[[nodiscard]] QDateTime localDateTimeOf(Instant instant);

/// One row of the received codes table; immutable. Only the status, the error and the output mode ever
/// change, through `copyWith`.
class ReceivedQrEntry {
public:
    ReceivedQrEntry(qint64 serial, QString id, QString from, QString qrCode, QDateTime receivedAt,
                    ReceiverOutputMode outputMode, ReceivedQrStatus status,
                    std::optional<QString> error = std::nullopt);

    /// The number the receiver gave the row on arrival, unique within the holder: what finds the row
    /// for a repeat, an allowed sender or an output's result. The message id is the sender's choice and
    /// any sender may reuse it, so it never picks a row.
    [[nodiscard]] qint64 serial() const { return m_serial; }
    /// The id of the relay message that carried the code, as the sender chose it.
    [[nodiscard]] const QString& id() const { return m_id; }
    [[nodiscard]] const QString& from() const { return m_from; }
    /// The code exactly as received.
    [[nodiscard]] const QString& qrCode() const { return m_qrCode; }
    [[nodiscard]] const QDateTime& receivedAt() const { return m_receivedAt; }
    [[nodiscard]] ReceiverOutputMode outputMode() const { return m_outputMode; }
    [[nodiscard]] ReceivedQrStatus status() const { return m_status; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    /// How many times the same message (sender and id) came again after this row was made; it was taken
    /// in only once.
    [[nodiscard]] int receivedAgainCount() const { return m_receivedAgainCount; }

    /// A copy with a new status and error (absent clears it) and, when given, a new output mode.
    [[nodiscard]] ReceivedQrEntry copyWith(ReceivedQrStatus status, std::optional<QString> error,
                                           std::optional<ReceiverOutputMode> outputMode = std::nullopt) const;
    /// A copy that counts one more arrival of the same message.
    [[nodiscard]] ReceivedQrEntry receivedAgain() const;

    friend bool operator==(const ReceivedQrEntry&, const ReceivedQrEntry&) = default;

private:
    qint64 m_serial;
    QString m_id;
    QString m_from;
    QString m_qrCode;
    QDateTime m_receivedAt;
    ReceiverOutputMode m_outputMode;
    ReceivedQrStatus m_status;
    std::optional<QString> m_error;
    int m_receivedAgainCount = 0;
};
