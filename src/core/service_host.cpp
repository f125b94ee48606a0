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

void installExtraTrustedCertificates() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Embedded by the build only when QUILLPOST_EXTRA_CA_FILE was set; added to, never in place of,
    // the system's CAs.
    const auto extra = QSslCertificate::fromPath(QStringLiteral(":/quillpost/certs/extra-ca.pem"));
    if (extra.isEmpty())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(extra);
    QSslConfiguration::setDefaultConfiguration(configuration);
}
