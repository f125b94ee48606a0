#pragma once

#include "relay_process.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

/// A redis-server of the test's own: a free port of 127.0.0.1, a password, no persistence, so a restart
/// loses everything as a crash would.
class RedisServer {
public:
    RedisServer();
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    /// Starts it (on the same port as before, after a stop) and waits until it answers; false with the
    /// reason in errorText() otherwise.
    [[nodiscard]] bool start();
    void stop();

    /// redis://:password@127.0.0.1:port
    [[nodiscard]] QString url() const;
    [[nodiscard]] QString password() const { return m_password; }
    [[nodiscard]] QString errorText() const { return m_error; }

private:
    [[nodiscard]] bool answers() const;

    QTemporaryDir m_directory;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_password;
    QString m_error;
};

/// A PostgreSQL cluster of the test's own (initdb and pg_ctl in a temporary folder), listening on a free
/// port of 127.0.0.1 with password authentication. Run as the postgres user when the test runs as root.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    /// Makes the cluster on first use, then starts it; false with the reason in errorText() otherwise.
    [[nodiscard]] bool start();
    void stop();

    /// postgresql://quill:password@127.0.0.1:port/postgres
    [[nodiscard]] QString uri() const;
    [[nodiscard]] QString password() const { return m_password; }
    [[nodiscard]] QString errorText() const { return m_error; }

    /// Runs one query through libpq and returns its rows, fields joined by tabs; empty with errorText() set
    /// on failure.
    [[nodiscard]] QStringList query(const QString& sql);

private:
    [[nodiscard]] bool run(const QString& program, const QStringList& arguments, int timeoutMs);

    QTemporaryDir m_directory;
    QString m_binaries;
    quint16 m_port = 0;
    QString m_password;
    bool m_made = false;
    bool m_running = false;
    QString m_error;
};

/// A relay node of a cluster on these engines, started and able to route; null (with the reason printed)
/// otherwise.
[[nodiscard]] std::unique_ptr<RelayProcess> startClusterNode(RedisServer& redis, PostgresServer& postgres,
                                                             const QStringList& flags = {});

/// Starts both for a test program; if either cannot start, prints why and says the program is skipped.
/// Returns 0 when both run, 77 (ctest's skip code here) otherwise.
[[nodiscard]] int startEngines(RedisServer& redis, PostgresServer& postgres);

/// The main() of a test program on both engines: Test is made with them; skipped (77) where they cannot run.
template <class Test> int runWithEngines(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    RedisServer redis;
    PostgresServer postgres;
    if (const int skipped = startEngines(redis, postgres)) {
        return skipped;
    }
    Test test(redis, postgres);
    return QTest::qExec(&test, argc, argv);
}
