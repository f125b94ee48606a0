#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

/// A throw-away CA and a server certificate it signed for localhost and 127.0.0.1, made with the openssl
/// command when the test starts. No key outlives the test.
class TestCertificates {
public:
    /// Makes the certificates, the CA named `caName`; check isValid() and error() afterwards.
    explicit TestCertificates(const QString& caName = QStringLiteral("Quillpost Test CA"));

    [[nodiscard]] bool isValid() const { return m_error.isEmpty(); }
    [[nodiscard]] const QString& error() const { return m_error; }

    [[nodiscard]] const QSslCertificate& caCertificate() const { return m_ca; }
    /// The PEM files: "ca.pem", "server.pem" and "server.key".
    [[nodiscard]] QString filePath(const QString& name) const { return m_dir.filePath(name); }
    /// What a server presents: its certificate and key.
    [[nodiscard]] QSslConfiguration serverConfiguration() const;
    /// The process's TLS configuration (system CAs) with the test CA added.
    [[nodiscard]] QSslConfiguration clientConfiguration() const;

private:
    bool run(const QStringList& arguments);

    QTemporaryDir m_dir;
    QString m_error;
    QSslCertificate m_ca;
    QSslCertificate m_serverCertificate;
    QSslKey m_serverKey;
};
