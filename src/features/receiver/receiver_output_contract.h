#pragma once

#include "keyboard_character_mapping.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

/// The receiver's output back-ends: serial port, 1С Native API and keyboard. The receiver holds exactly
/// one instance; each operation fails by throwing a Failure whose display text the receiver shows.
class ReceiverOutputService {
public:
    virtual ~ReceiverOutputService();

    /// The serial port names in natural order (COM2 before COM10).
    [[nodiscard]] virtual QStringList getAvailableSerialPorts() = 0;
    /// Writes the code and CR LF to the port; completes once the bytes have left the port's buffer.
    virtual QCoro::Task<void> writeToSerialPort(QString portName, QString text) = 0;
    /// Posts the code to the endpoint; completes when it answered with a 2xx status.
    virtual QCoro::Task<void> sendToNativeApi(QString endpoint, QString text) = 0;
    /// Types the segments into the program that has the keyboard focus, in order.
    virtual QCoro::Task<void> emulateKeyboard(QList<KeyboardOutputSegment> segments) = 0;
    /// Releases what the back-ends hold (the keyboard injector reference).
    virtual void dispose() = 0;
};
