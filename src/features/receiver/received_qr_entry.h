#pragma once

#include "base/clock.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

/// Holds `ReceiverOutputMode` for QML (as ReceiverOutputMode.Keyboard); a class rather than a namespace,
/// because Qt 6.4's compiled QML finds the enumerations of registered classes only.
class ReceiverOutputModes : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ReceiverOutputMode)
    QML_UNCREATABLE("An enumeration only")

public:
    /// What the receiver does with each code; stored by name. The capitalised keys name the same values
    /// for QML, which looks enumeration keys up only by names that begin with a capital.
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

/// Holds `ReceivedQrStatus` for QML (as ReceivedQrStatus.Pending).
class ReceivedQrStatuses : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ReceivedQrStatus)
    QML_UNCREATABLE("An enumeration only")

public:
    /// Where the output of one table row stands.
    enum class ReceivedQrStatus {
        pending,
        received,
        outputCompleted,
        outputFailed,

        Pending = pending,
        Received = received,
        OutputCompleted = outputCompleted,
        OutputFailed = outputFailed,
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
    ReceivedQrEntry(QString id, QString from, QString qrCode, QDateTime receivedAt,
                    ReceiverOutputMode outputMode, ReceivedQrStatus status,
                    std::optional<QString> error = std::nullopt);

    /// The id of the relay message that carried the code.
    [[nodiscard]] const QString& id() const { return m_id; }
    [[nodiscard]] const QString& from() const { return m_from; }
    /// The code exactly as received.
    [[nodiscard]] const QString& qrCode() const { return m_qrCode; }
    [[nodiscard]] const QDateTime& receivedAt() const { return m_receivedAt; }
    [[nodiscard]] ReceiverOutputMode outputMode() const { return m_outputMode; }
    [[nodiscard]] ReceivedQrStatus status() const { return m_status; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    /// Tells rows apart that carry the same message id (a sender may reuse one); kept by `copyWith`.
    [[nodiscard]] quint64 serial() const { return m_serial; }

    /// A copy with a new status and error (absent clears it) and, when given, a new output mode.
    [[nodiscard]] ReceivedQrEntry copyWith(ReceivedQrStatus status, std::optional<QString> error,
                                           std::optional<ReceiverOutputMode> outputMode = std::nullopt) const;

    friend bool operator==(const ReceivedQrEntry&, const ReceivedQrEntry&) = default;

private:
    QString m_id;
    QString m_from;
    QString m_qrCode;
    QDateTime m_receivedAt;
    ReceiverOutputMode m_outputMode;
    ReceivedQrStatus m_status;
    std::optional<QString> m_error;
    quint64 m_serial;
};
