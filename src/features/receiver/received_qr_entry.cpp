/*
 * Implements the value type for one row of the received codes table, along with the names its
 * output modes are stored by; a change to a row makes a copy, which the holder puts in the old
 * one's place.
 */
#include "received_qr_entry.h"

const EnumNames<ReceiverOutputMode>& receiverOutputModeNames() {
    static const EnumNames<ReceiverOutputMode> names{{ReceiverOutputMode::none, "none"},
                                                     {ReceiverOutputMode::keyboard, "keyboard"},
                                                     {ReceiverOutputMode::serialPort, "serialPort"},
                                                     {ReceiverOutputMode::nativeApi, "nativeApi"}};
    return names;
}

QDateTime localDateTimeOf(Instant instant) {
    // Anything finer than a millisecond is cut off, not rounded: 12.9 ms becomes 12.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(millis.count(), Qt::LocalTime);
}

ReceivedQrEntry::ReceivedQrEntry(qint64 serial, QString id, QString from, QString qrCode,
                                 QDateTime receivedAt, ReceiverOutputMode outputMode, ReceivedQrStatus status,
                                 std::optional<QString> error)
    : m_serial(serial)
    , m_id(std::move(id))
    , m_from(std::move(from))
    , m_qrCode(std::move(qrCode))
    , m_receivedAt(std::move(receivedAt))
    , m_outputMode(outputMode)
    , m_status(status)
    , m_error(std::move(error)) {}

ReceivedQrEntry ReceivedQrEntry::copyWith(ReceivedQrStatus status, std::optional<QString> error,
                                          std::optional<ReceiverOutputMode> outputMode) const {
    // Starting from a full copy keeps the serial and the count of repeated arrivals.
    ReceivedQrEntry copy = *this;
    copy.m_status = status;
    // Assigned even when absent, so a repeat going from outputFailed to pending loses its old
    // error. An absent mode instead keeps the old one.
    copy.m_error = std::move(error);
    if (outputMode)
        copy.m_outputMode = *outputMode;
    return copy;
}

ReceivedQrEntry ReceivedQrEntry::receivedAgain() const {
    ReceivedQrEntry copy = *this;
    ++copy.m_receivedAgainCount;
    return copy;
}
