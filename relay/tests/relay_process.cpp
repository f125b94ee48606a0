#include "relay_process.h"

#include <QFile>
#include <QSslCertificate>
#include <QTest>
#include <csignal>
#include <nlohmann/json.hpp>

namespace {

constexpr const char* testPolicy = R"({
  "platforms": {
    "linux": {"minimum_build": 10, "minimum_version": "1.0.10", "latest_build": 20, "latest_version": "1.0.20",
              "update_url": "https://updates.example.test/quillpost"},
    "macos": {"minimum_build": 1, "minimum_version": "1.0.0", "latest_build": 1, "latest_version": "1.0.0",
              "update_url": "https://updates.example.test/quillpost"},
    "windows": {"minimum_build": 1, "minimum_version": "1.0.0", "latest_build": 1, "latest_version": "1.0.0",
                "update_url": "https://updates.example.test/quillpost"}
  }
})";

} // namespace

RelayProcess::RelayProcess(QStringList extraArguments, QString databasePath)
    : m_extraArguments(std::move(extraArguments))
    , m_directory(std::make_unique<QTemporaryDir>())
    , m_databasePath(databasePath.isEmpty() ? m_directory->filePath("relay.db") : databasePath)
    , m_policyPath(m_directory->filePath("policy.json")) {
    QFile policy(m_policyPath);
    if (policy.open(QIODevice::WriteOnly)) {
        policy.write(testPolicy);
    }
    m_process.setProgram(binaryPath());
    QObject::connect(&m_process, &QProcess::readyReadStandardError,
                     [this] { m_log += m_process.readAllStandardError(); });
}

RelayProcess::~RelayProcess() {
    (void)stop();
}

QString RelayProcess::certificateDirectory() {
    static QTemporaryDir directory;
    static const bool made = [] {
        QProcess script;
        script.start(QStringLiteral(QUILL_DEV_CERTS_SCRIPT), {directory.path()});
        return script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit &&
               script.exitCode() == 0;
    }();
    return made ? directory.path() : QString();
}

bool RelayProcess::issueCertificate(const QString& directory) {
    // The script keeps a CA it finds and issues the missing server certificate with it.
    const auto ca = certificateDirectory();
    for (const auto* name : {"ca.crt", "ca.key"}) {
        QFile::remove(directory + '/' + name);
        if (!QFile::copy(ca + '/' + name, directory + '/' + name)) {
            return false;
        }
    }
    QFile::remove(directory + "/server.crt");
    QProcess script;
    script.start(QStringLiteral(QUILL_DEV_CERTS_SCRIPT), {directory});
    return script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit &&
           script.exitCode() == 0;
}

QString RelayProcess::binaryPath() {
    return QStringLiteral(QUILL_RELAY_BINARY);
}

QSslConfiguration RelayProcess::tlsConfiguration() {
    auto configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificateDirectory() + QStringLiteral("/ca.crt"));
    return configuration;
}

bool RelayProcess::start() {
    const auto certificates = certificateDirectory();
    if (certificates.isEmpty()) {
        m_error = QStringLiteral("scripts/dev-certs failed");
        return false;
    }
    m_log.clear();
    m_port = 0;
    m_adminPort = 0;
    QStringList arguments{
        "--port",    "0",
        "--threads", "2",
        "--cert",    m_certificateFile.isEmpty() ? certificates + "/server.crt" : m_certificateFile,
        "--key",     m_keyFile.isEmpty() ? certificates + "/server.key" : m_keyFile,
        "--db",      m_databasePath,
        "--policy",  m_policyPath};
    if (!m_extraArguments.contains(QStringLiteral("--admin-listen"))) {
        // Relays of tests run side by side: each takes a free admin port rather than the default one.
        arguments << "--admin-listen"
                  << "127.0.0.1:0";
    }
    m_process.setArguments(arguments + m_extraArguments);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    const bool listening = QTest::qWaitFor(
        [this] {
            for (const auto& line : m_log.split('\n')) {
                const auto entry = nlohmann::json::parse(line.toStdString(), nullptr, false);
                if (entry.is_object() && entry.value("event", "") == "listening") {
                    m_port = entry.value("port", 0);
                    m_adminPort = entry.value("admin_port", 0);
                    return true;
                }
            }
            return m_process.state() == QProcess::NotRunning;
        },
        20000);
    if (!listening || m_port == 0) {
        m_error = QStringLiteral("relay did not start: ") + QString::fromUtf8(m_log);
        return false;
    }
    return true;
}

bool RelayProcess::stop() {
    if (m_process.state() == QProcess::NotRunning) {
        return false;
    }
    m_process.terminate();
    if (!m_process.waitForFinished(20000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }
    m_log += m_process.readAllStandardError();
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

bool RelayProcess::waitForExit(int timeoutMs) {
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs)) {
        return false;
    }
    m_log += m_process.readAllStandardError();
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void RelayProcess::kill() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

int RelayProcess::eventCount(const QByteArray& event) {
    return static_cast<int>(log().count("\"event\":\"" + event + "\""));
}

QUrl RelayProcess::webSocketUrl() const {
    return QUrl(QStringLiteral("wss://localhost:%1/api/v1/ws").arg(m_port));
}

QUrl RelayProcess::adminUrl(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_adminPort).arg(path));
}

void RelayProcess::sendSignal(int signal) {
    if (m_process.state() == QProcess::Running) {
        ::kill(static_cast<pid_t>(m_process.processId()), signal);
    }
}

void RelayProcess::useCertificate(const QString& certificateFile, const QString& keyFile) {
    m_certificateFile = certificateFile;
    m_keyFile = keyFile;
}

QUrl RelayProcess::httpsUrl(const QString& pathAndQuery) const {
    return QUrl(QStringLiteral("https://localhost:%1%2").arg(m_port).arg(pathAndQuery));
}

qint64 RelayProcess::residentBytes() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (m_process.state() != QProcess::Running || !status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const auto& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024; // in kB
        }
    }
    return 0;
}

QByteArray RelayProcess::log() {
    m_log += m_process.readAllStandardError();
    return m_log;
}
