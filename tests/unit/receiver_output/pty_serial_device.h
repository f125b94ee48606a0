#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

/// A socat pseudo-terminal pair with one end laid over a serial device name that libserialport lists, so
/// the real library writes to it. Only inside a private mount namespace with the modem-line ioctl shim
/// preloaded (run_in_mount_namespace.sh); `setUp` tells why it cannot be done anywhere else.
class PtySerialDevice {
public:
    PtySerialDevice() = default;
    ~PtySerialDevice();
    PtySerialDevice(const PtySerialDevice&) = delete;
    PtySerialDevice& operator=(const PtySerialDevice&) = delete;

    /// Lays the pseudo-terminal over the first listed device among `listed`. Empty on success, otherwise
    /// the reason to skip.
    [[nodiscard]] QString setUp(const QStringList& listed);
    /// The device name that now leads to the pseudo-terminal.
    [[nodiscard]] const QString& device() const { return m_device; }
    /// Reads what arrived at the other end until `expected` bytes are in and nothing more follows.
    [[nodiscard]] QByteArray read(int expected);

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    QString m_device;
    bool m_mounted = false;
    int m_peer = -1;
};
