#pragma once

#include "base/registry.h"
#include "platform/serial_ports.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>

class QThreadPool;

/// The serial library table the serial output uses: the host's registered one unless a test overrides it.
/// Null when the host registered none.
extern const Provider<SerialPorts> serialPortsProvider;

/// Natural order of port names: a trailing run of ASCII digits compares as a number after the rest of the
/// name, which compares case-insensitively (COM2 < com3 < COM10). Negative, zero or positive.
[[nodiscard]] int comparePortNames(QStringView a, QStringView b);

/// Writes codes to serial ports at 9600 8N1 without flow control, opening and closing the port for
/// every code. The blocking library calls run on a worker thread of their own, one write at a time, so a
/// slow port never stalls the window.
class SerialPortOutput {
public:
    explicit SerialPortOutput(std::shared_ptr<SerialPorts> library);
    ~SerialPortOutput();
    SerialPortOutput(const SerialPortOutput&) = delete;
    SerialPortOutput& operator=(const SerialPortOutput&) = delete;

    /// The port names the library lists, in natural order. Throws SerialPortError when listing fails.
    [[nodiscard]] QStringList availablePorts() const;

    /// Writes the code's UTF-8 bytes and CR LF to the port and drains it. Throws FormatFailure for an empty
    /// port name, StateFailure when the port cannot be opened or takes only part of the bytes, and
    /// SerialPortError for other library failures.
    [[nodiscard]] QCoro::Task<void> write(QString portName, QString code) const;

private:
    [[nodiscard]] std::shared_ptr<SerialPorts> library() const;

    std::shared_ptr<SerialPorts> m_library;
    std::shared_ptr<QThreadPool> m_worker;
};

/// The blocking write of one code, on the calling thread (what the worker runs). Exposed for tests.
void writeCodeToSerialPort(SerialPorts& library, const QString& portName, const QString& code);
