#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

/// The host (and optional port) of the product's services, fixed when the application is built.
[[nodiscard]] QString serviceHost();
/// The product site root, https on the service host.
[[nodiscard]] QUrl siteUri();
/// The privacy page, https on the service host, path "/privacy/".
[[nodiscard]] QUrl privacyUri();
/// The relay's WebSocket address: "wss://" + service host + "/api/v1/ws".
[[nodiscard]] QUrl relaySocketUrl();

/// Makes every TLS connection trust `extra` as well as the system's CAs; nothing changes when it is empty.
void trustInAdditionToSystemCas(const QList<QSslCertificate>& extra);
/// Adds the CA the application was built to trust (if any) to the system CAs for every TLS connection.
void installExtraTrustedCertificates();
