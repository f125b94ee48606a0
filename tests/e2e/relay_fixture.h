#pragma once

// The pieces every end-to-end test shares: a real quill_relay over TLS with certificates made for the
// run, and installations whose registries point at it.
#include "base/registry.h"
#include "core/providers/connection_provider.h"
#include "support/memory_token_storage.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

/// A quill_relay process on a free loopback port (QUILL_RELAY_BIN), with certificates from
/// QUILL_DEV_CERTS whose CA this process then trusts on top of the system CAs, as a build with an extra
/// CA does. Registers the package information and an in-memory preferences store.
class TestRelay {
public:
    TestRelay();
    ~TestRelay();

    /// Makes the certificates and starts the relay, with `extraArguments` after the usual ones; false (with a
    /// QTest failure) when it cannot.
    [[nodiscard]] bool start(const QStringList& extraArguments = {});
    /// Starts the relay with a certificate and key made elsewhere, leaving this process's trust as it is.
    [[nodiscard]] bool startWithCertificate(const QString& certificate, const QString& key);
    /// Starts the relay again on the same port and database after `stop`.
    [[nodiscard]] bool restart();
    void stop();

    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    [[nodiscard]] bool prepare();
    [[nodiscard]] bool launch();

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QStringList m_extraArguments;
    QString m_certificate;
    QString m_key;
    std::unique_ptr<QProcess> m_process;
};

/// One installation: its own registry, pointed at the test relay, with the token kept in `tokens` (or,
/// with null, wherever the production token storage keeps it) and a short retry delay.
struct Installation {
    std::unique_ptr<Registry> registry = std::make_unique<Registry>();
    std::shared_ptr<MemoryTokenStorage> tokens;

    Installation(quint16 port, std::shared_ptr<MemoryTokenStorage> storage);

    ConnectionNotifier& connection() { return *registry->read(connectionProvider); }
    [[nodiscard]] QString phase();
    [[nodiscard]] QString uid() { return connection().uid(); }
};
