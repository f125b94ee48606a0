#include "engine_servers.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

namespace {

quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString randomPassword() {
    return QString::number(QRandomGenerator::global()->generate64(), 36) + "Pw";
}

/// Where initdb and pg_ctl are: QUILL_POSTGRES_BIN, else what pg_config says, else Debian's folder.
QString postgresBinaries() {
    if (const auto fromEnvironment = qEnvironmentVariable("QUILL_POSTGRES_BIN"); !fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    QProcess config;
    config.start(QStringLiteral("pg_config"), {"--bindir"});
    if (config.waitForFinished(10000) && config.exitCode() == 0) {
        const auto directory = QString::fromLocal8Bit(config.readAllStandardOutput()).trimmed();
        if (QFile::exists(directory + "/initdb")) {
            return directory;
        }
    }
    // Debian keeps the server's tools off PATH, one folder per major version; the newest installed one wins.
    auto versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toDouble() > b.toDouble(); });
    for (const auto& version : versions) {
        const auto directory = QStringLiteral("/usr/lib/postgresql/") + version + "/bin";
        if (QFile::exists(directory + "/initdb") && QFile::exists(directory + "/pg_ctl")) {
            return directory;
        }
    }
    return {};
}

/// runuser lives in sbin, which a root shell's PATH may lack (sudo, some CI images).
QString runuserProgram() {
    const auto found = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("runuser"), {"/usr/sbin", "/sbin"})
                           : found;
}

} // namespace

RedisServer::RedisServer()
    : m_password(randomPassword()) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

RedisServer::~RedisServer() {
    stop();
}

bool RedisServer::start() {
    const auto program = QStandardPaths::findExecutable(QStringLiteral("redis-server"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("redis-server is not installed");
        return false;
    }
    if (m_port == 0) {
        m_port = freePort();
    }
    m_process.start(program,
                    {"--port", QString::number(m_port), "--bind", "127.0.0.1", "--requirepass", m_password,
                     "--save", "", "--appendonly", "no", "--dir", m_directory.path(), "--daemonize", "no"});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("redis-server did not start: ") + m_process.errorString();
        return false;
    }
    if (!QTest::qWaitFor([this] { return answers() || m_process.state() == QProcess::NotRunning; }, 20000) ||
        !answers()) {
        m_error =
            QStringLiteral("redis-server does not answer: ") + QString::fromLocal8Bit(m_process.readAll());
        return false;
    }
    return true;
}

void RedisServer::stop() {
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool RedisServer::answers() const {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, m_port);
    if (!probe.waitForConnected(500)) {
        return false;
    }
    probe.write(QStringLiteral("AUTH %1\r\nPING\r\n").arg(m_password).toUtf8());
    QByteArray answer;
    while (!answer.contains("PONG") && probe.waitForReadyRead(1000)) {
        answer += probe.readAll();
    }
    return answer.contains("+PONG");
}

QString RedisServer::url() const {
    return QStringLiteral("redis://:%1@127.0.0.1:%2").arg(m_password).arg(m_port);
}

PostgresServer::PostgresServer()
    : m_binaries(postgresBinaries())
    , m_password(randomPassword()) {}

PostgresServer::~PostgresServer() {
    stop();
}

bool PostgresServer::run(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // PostgreSQL refuses to run as root: then its tools run as the postgres user.
    if (geteuid() == 0) {
        process.start(runuserProgram(),
                      QStringList{"-u", "postgres", "--", m_binaries + "/" + program} + arguments);
    } else {
        process.start(m_binaries + "/" + program, arguments);
    }
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error =
            program + " failed: " + process.errorString() + " " + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool PostgresServer::start() {
    if (m_binaries.isEmpty() || !QFile::exists(m_binaries + "/initdb")) {
        m_error = QStringLiteral("PostgreSQL's initdb is not installed");
        return false;
    }
    const auto data = m_directory.filePath("data");
    if (!m_made) {
        if (geteuid() == 0) {
            const passwd* postgres = getpwnam("postgres");
            if (!postgres || chown(m_directory.path().toLocal8Bit().constData(), postgres->pw_uid,
                                   postgres->pw_gid) != 0) {
                m_error =
                    QStringLiteral("running as root, and there is no postgres user to run PostgreSQL as");
                return false;
            }
        }
        QFile passwordFile(m_directory.filePath("password"));
        if (!passwordFile.open(QIODevice::WriteOnly) || passwordFile.write(m_password.toUtf8()) < 0) {
            m_error = QStringLiteral("cannot write the password file");
            return false;
        }
        passwordFile.close();
        passwordFile.setPermissions(QFile::ReadOwner | QFile::ReadOther);
        if (!run("initdb",
                 {"-D", data, "-U", "quill", "--auth=scram-sha-256", "--pwfile=" + passwordFile.fileName(),
                  "-E", "UTF8", "--no-sync"},
                 120000)) {
            return false;
        }
        passwordFile.remove();
        m_port = freePort();
        m_made = true;
    }
    const auto options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                             .arg(m_port)
                             .arg(m_directory.path());
    if (!run("pg_ctl",
             {"-D", data, "-l", m_directory.filePath("log"), "-o", options, "-w", "-t", "60", "start"},
             90000)) {
        return false;
    }
    m_running = true;
    return true;
}

void PostgresServer::stop() {
    if (m_running) {
        (void)run("pg_ctl", {"-D", m_directory.filePath("data"), "-m", "fast", "-w", "stop"}, 60000);
        m_running = false;
    }
}

QString PostgresServer::uri() const {
    return QStringLiteral("postgresql://quill:%1@127.0.0.1:%2/postgres").arg(m_password).arg(m_port);
}

QStringList PostgresServer::query(const QString& sql) {
    QStringList rows;
    PGconn* connection = PQconnectdb(uri().toUtf8().constData());
    PGresult* result =
        PQstatus(connection) == CONNECTION_OK ? PQexec(connection, sql.toUtf8().constData()) : nullptr;
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        m_error = QString::fromUtf8(PQerrorMessage(connection));
    } else {
        for (int row = 0; row < PQntuples(result); ++row) {
            QStringList fields;
            for (int column = 0; column < PQnfields(result); ++column) {
                fields << QString::fromUtf8(PQgetvalue(result, row, column));
            }
            rows << fields.join('\t');
        }
    }
    PQclear(result);
    PQfinish(connection);
    return rows;
}

int startEngines(RedisServer& redis, PostgresServer& postgres) {
    if (!redis.start()) {
        std::fprintf(stderr, "SKIP: Redis cannot run here: %s\n", qPrintable(redis.errorText()));
        return 77;
    }
    if (!postgres.start()) {
        std::fprintf(stderr, "SKIP: PostgreSQL cannot run here: %s\n", qPrintable(postgres.errorText()));
        return 77;
    }
    return 0;
}

std::unique_ptr<RelayProcess> startClusterNode(RedisServer& redis, PostgresServer& postgres,
                                               const QStringList& flags) {
    auto relay = std::make_unique<RelayProcess>(
        QStringList{"--cluster", redis.url(), "--store", postgres.uri()} + flags);
    if (!relay->start()) {
        qWarning("%s", qPrintable(relay->errorText()));
        return nullptr;
    }
    if (!QTest::qWaitFor([&] { return relay->eventCount("cluster_available") > 0; }, 30000)) {
        qWarning("%s", relay->log().constData());
        return nullptr;
    }
    return relay;
}
