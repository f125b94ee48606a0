#pragma once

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

/// Adds the CA the application was built to trust (if any) to the system CAs for every TLS connection.
void installExtraTrustedCertificates();
