/*
 * Makes a CA and a server certificate with the openssl command in a temporary directory, then
 * loads them into Qt objects. The constructor does all the work in order, and the first failing
 * step stores its message in m_error and stops the rest. The two configuration functions only
 * combine what was loaded, so they are useful only after a successful construction.
 */
#include "test_certificates.h"

#include <QFile>
#include <QProcess>

namespace {
// An unreadable file gives empty data, which then parses to an empty list or a null key and is
// caught in the constructor.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

TestCertificates::TestCertificates(const QString& caName) {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return;
    }
    const QString dir = m_dir.path() + QLatin1Char('/');
    QFile extensions(dir + QStringLiteral("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                         "extendedKeyUsage=serverAuth\n") < 0) {
        m_error = QStringLiteral("cannot write the extension file");
        return;
    }
    // Flushes the text to disk; openssl, a separate process, could otherwise read an incomplete
    // file.
    extensions.close();
    // Shared by both key-making commands. -nodes leaves the keys unencrypted, so openssl asks for
    // no passphrase and Qt can load the server key without one.
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The order matters: first the self-signed CA, then the server key and request, then the
    // signing that needs both. The chain stops at the first failure, and run() has already set
    // m_error by then.
    if (!run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
             QStringList{QStringLiteral("-keyout"), dir + QStringLiteral("ca.key"), QStringLiteral("-out"),
                         dir + QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                         QStringLiteral("-subj"), QStringLiteral("/CN=") + caName, QStringLiteral("-addext"),
                         QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                         QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}) ||
        !run(QStringList{QStringLiteral("req")} + ecKey +
             QStringList{QStringLiteral("-keyout"), dir + QStringLiteral("server.key"),
                         QStringLiteral("-out"), dir + QStringLiteral("server.csr"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=localhost")}) ||
        !run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
              dir + QStringLiteral("server.csr"), QStringLiteral("-CA"), dir + QStringLiteral("ca.pem"),
              QStringLiteral("-CAkey"), dir + QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
              QStringLiteral("-out"), dir + QStringLiteral("server.pem"), QStringLiteral("-days"),
              QStringLiteral("2"), QStringLiteral("-extfile"), dir + QStringLiteral("server.ext")}))
        return;

    const auto ca = QSslCertificate::fromData(readAll(dir + QStringLiteral("ca.pem")));
    const auto server = QSslCertificate::fromData(readAll(dir + QStringLiteral("server.pem")));
    // The algorithm must be named and must match the "ec" key type requested above, or the key
    // comes out null.
    m_serverKey = QSslKey(readAll(dir + QStringLiteral("server.key")), QSsl::Ec);
    if (ca.isEmpty() || server.isEmpty() || m_serverKey.isNull()) {
        m_error = QStringLiteral("openssl made unreadable certificates");
        return;
    }
    m_ca = ca.first();
    m_serverCertificate = server.first();
}

// Needs openssl on the PATH. Error output is merged into normal output so that the message can
// quote it.
bool TestCertificates::run(const QStringList& arguments) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // The wait also fails if the program could not be started; errorString() then explains what
    // the empty output cannot. The exit code has meaning only after a normal exit, so that is
    // tested first.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        m_error =
            QStringLiteral("openssl %1 failed: %2")
                .arg(arguments.first(), QString::fromLocal8Bit(openssl.readAll()) + openssl.errorString());
        return false;
    }
    return true;
}

QSslConfiguration TestCertificates::serverConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(m_serverCertificate);
    configuration.setPrivateKey(m_serverKey);
    // The server does not ask clients for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

QSslConfiguration TestCertificates::clientConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Only the trusted CAs are extended; peer verification keeps its default setting.
    configuration.addCaCertificates({m_ca});
    return configuration;
}
