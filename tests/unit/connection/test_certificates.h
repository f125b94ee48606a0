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
    /// Makes the certificates; check isValid() and error() afterwards.
    TestCertificates();

    [[nodiscard]] bool isValid() const { return m_error.isEmpty(); }
    [[nodiscard]] const QString& error() const { return m_error; }

    [[nodiscard]] const QSslCertificate& caCertificate() const { return m_ca; }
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
