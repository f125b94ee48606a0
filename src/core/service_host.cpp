#include "service_host.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

QString serviceHost() {
    return QStringLiteral(QUILLPOST_SERVICE_HOST);
}

QUrl siteUri() {
    return QUrl(QStringLiteral("https://") + serviceHost());
}

QUrl privacyUri() {
    return QUrl(QStringLiteral("https://") + serviceHost() + QStringLiteral("/privacy/"));
}

QUrl relaySocketUrl() {
    return QUrl(QStringLiteral("wss://") + serviceHost() + QStringLiteral("/api/v1/ws"));
}

void trustInAdditionToSystemCas(const QList<QSslCertificate>& extra) {
    if (extra.isEmpty())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Adding a CA switches off Qt's loading of the system's CAs on demand, which would leave `extra` as the
    // only trusted CA: the system's CAs are loaded here, explicitly, and kept beside it.
    configuration.setCaCertificates(configuration.caCertificates() +
                                    QSslConfiguration::systemCaCertificates() + extra);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void installExtraTrustedCertificates() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Embedded by the build only when QUILLPOST_EXTRA_CA_FILE was set.
    trustInAdditionToSystemCas(QSslCertificate::fromPath(QStringLiteral(":/quillpost/certs/extra-ca.pem")));
}
