#pragma once

#include <QProcess>
#include <QSslConfiguration>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

/// A real quill_relay process on a free port of 127.0.0.1, with the test certificates and test policy.
///
/// Test policy: linux builds 10 (minimum, "1.0.10") to 20 (latest, "1.0.20"); macos and windows 1 to 1;
/// ios, android and web are not served.
class RelayProcess {
public:
    /// Uses a fresh directory for the database unless databasePath is given.
    explicit RelayProcess(QStringList extraArguments = {}, QString databasePath = {});
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    /// Starts the relay and waits for its "listening" line; false (with the log in errorText()) on failure.
    [[nodiscard]] bool start();
    /// Stops it with SIGTERM and waits; true if it exited normally with status 0 (no crash, and no leak or
    /// error report when built with sanitizers). The log holds the details otherwise.
    bool stop();
    /// Waits until it exits by itself (after a signal, say); true if it exited normally with status 0.
    [[nodiscard]] bool waitForExit(int timeoutMs);
    /// Ends it at once with SIGKILL, as a crash or a pulled plug would.
    void kill();

    [[nodiscard]] quint16 port() const { return m_port; }
    /// The plain-HTTP admin address's port (a free one unless the arguments say otherwise); 0 when off.
    [[nodiscard]] quint16 adminPort() const { return m_adminPort; }
    /// http://127.0.0.1:adminPort + path
    [[nodiscard]] QUrl adminUrl(const QString& path) const;
    /// Sends the running relay a signal (SIGHUP to reload, SIGTERM to stop).
    void sendSignal(int signal);
    /// Serves this certificate chain and key instead of the test ones; before start().
    void useCertificate(const QString& certificateFile, const QString& keyFile);
    [[nodiscard]] QString databasePath() const { return m_databasePath; }
    [[nodiscard]] QUrl webSocketUrl() const;
    [[nodiscard]] QUrl httpsUrl(const QString& pathAndQuery) const;
    /// Everything the relay wrote to its log so far.
    [[nodiscard]] QByteArray log();
    /// How many log lines so far are of this event.
    [[nodiscard]] int eventCount(const QByteArray& event);
    [[nodiscard]] QString errorText() const { return m_error; }
    /// The relay's resident memory now, from /proc; 0 if it is not running.
    [[nodiscard]] qint64 residentBytes() const;

    /// The system CAs plus the test CA.
    [[nodiscard]] static QSslConfiguration tlsConfiguration();
    /// The directory with ca.crt, server.crt and server.key, made once per test program.
    [[nodiscard]] static QString certificateDirectory();
    /// Issues a new server certificate and key for localhost into directory (server.crt, server.key), signed
    /// by the test CA; false on failure.
    [[nodiscard]] static bool issueCertificate(const QString& directory);
    /// The quill_relay binary under test.
    [[nodiscard]] static QString binaryPath();

private:
    QStringList m_extraArguments;
    std::unique_ptr<QTemporaryDir> m_directory;
    QString m_databasePath;
    QString m_policyPath;
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
    quint16 m_adminPort = 0;
    QString m_certificateFile;
    QString m_keyFile;
    QString m_error;
};
