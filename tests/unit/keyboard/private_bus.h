#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

/// A D-Bus daemon of one test's own, so a stand-in service on it meets no other test.
class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    /// Starts the daemon and reads its address; false when it did not start.
    bool start();
    [[nodiscard]] const QString& address() const { return m_address; }
    /// A new connection of this process to the bus, under a name of its own.
    [[nodiscard]] QDBusConnection connect(const QString& name);

private:
    QTemporaryFile m_config;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};
