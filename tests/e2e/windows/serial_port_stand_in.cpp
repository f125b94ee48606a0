// A serial device for the window tests: lays a socat pseudo-terminal over the first serial device name that
// the receiver lists (the same library and order as quill_post), so the port a user picks in the window
// leads to it. Talks one JSON object a line:
//   first line   {"device": "/dev/ttyS0"}, or {"skip": reason} where this cannot be done here
//   "read N"     {"bytes": base64 of what arrived}: waits for N bytes, then a moment longer for any extra
// Ends, taking the pseudo-terminal away, when its input closes. Only inside a private mount namespace with
// the modem-line ioctl shim preloaded (run_window_tests.sh).
#include "../../unit/receiver_output/pty_serial_device.h"
#include "base/failure.h"
#include "features/receiver/serial_port_output.h"
#include "serial_ports_libserialport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <iostream>
#include <string>

namespace {
void report(const QJsonObject& object) {
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    PtySerialDevice pty;
    QString reason;
    try {
        const SerialPortOutput output(std::make_shared<LibSerialPorts>());
        reason = pty.setUp(output.availablePorts());
    } catch (const Failure& error) {
        reason = QStringLiteral("the serial ports cannot be listed: ") + error.displayText();
    }
    if (!reason.isEmpty()) {
        report({{QStringLiteral("skip"), reason}});
        return 0;
    }
    report({{QStringLiteral("device"), pty.device()}});

    std::string line;
    while (std::getline(std::cin, line)) {
        const QString command = QString::fromStdString(line).trimmed();
        if (!command.startsWith(QStringLiteral("read ")))
            continue;
        const QByteArray bytes = pty.read(command.mid(5).toInt());
        report({{QStringLiteral("bytes"), QString::fromLatin1(bytes.toBase64())}});
    }
    return 0;
}
