/*
 * Runs a relay process for end-to-end tests and builds client installations that connect to it.
 * Both ways of starting go through the same preparation, settle on a certificate and key, and then
 * launch; a restart only stops and launches again. Launching reports success once the port accepts
 * connections, so an installation can be pointed at it right after.
 */
#include "relay_fixture.h"

#include "core/client_version_policy.h"
#include "core/providers/web_socket_connection.h"
#include "core/service_host.h"
#include "platform/package_info.h"
#include "platform/preferences_store.h"
#include "support/enum_text.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
// Port 0 lets the system pick an unused port. The listener closes on return, which leaves the
// number for the relay to bind.
quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}
} // namespace

TestRelay::TestRelay() = default;

TestRelay::~TestRelay() {
    stop();
}

bool TestRelay::start(const QStringList& extraArguments) {
    // Kept in a member because a restart launches with the same extra arguments.
    m_extraArguments = extraArguments;
    if (!prepare())
        return false;
    // The script gets the target folder as its argument, and the server certificate, key and CA
    // are then taken from there.
    if (QProcess::execute(qEnvironmentVariable("QUILL_DEV_CERTS"), {m_dir.filePath("certs")}) != 0) {
        QTest::qFail("scripts/dev-certs failed", __FILE__, __LINE__);
        return false;
    }
    m_certificate = m_dir.filePath("certs/server.crt");
    m_key = m_dir.filePath("certs/server.key");
    trustInAdditionToSystemCas(QSslCertificate::fromPath(m_dir.filePath("certs/ca.crt")));
    return launch();
}

bool TestRelay::startWithCertificate(const QString& certificate, const QString& key) {
    if (!prepare())
        return false;
    m_certificate = certificate;
    m_key = key;
    return launch();
}

// Checks what a launch needs before anything is started. Registering replaces earlier services, so
// each start begins with an empty preferences store.
bool TestRelay::prepare() {
    if (!m_dir.isValid()) {
        QTest::qFail("no temporary folder for the relay", __FILE__, __LINE__);
        return false;
    }
    const QString relay = qEnvironmentVariable("QUILL_RELAY_BIN");
    if (!QFileInfo::exists(relay)) {
        QTest::qFail("QUILL_RELAY_BIN must name the built quill_relay", __FILE__, __LINE__);
        return false;
    }
    PlatformServices::registerService(ServiceName::packageInfo,
                                      std::make_shared<FixedPackageInfo>("1.0.0", "1"));
    PlatformServices::registerService(ServiceName::preferences, std::make_shared<MemoryPreferencesStore>());
    // Chosen here and not in the launch, so that a restart comes back on the port that existing
    // installations already use.
    m_port = freePort();
    return true;
}

bool TestRelay::restart() {
    stop();
    return launch();
}

bool TestRelay::launch() {
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // clang-format off
    const QStringList arguments{
        "--listen",       "127.0.0.1",
        "--port",         QString::number(m_port),
        "--cert",         m_certificate,
        "--key",          m_key,
        "--db",           m_dir.filePath("relay.sqlite"),
        "--policy",       qEnvironmentVariable("QUILL_SOURCE_DIR") + "/relay/config/policy.json",
        "--log-level",    "warning",
        // A free port: tests run side by side, and the default admin port would be taken by the first.
        "--admin-listen", "127.0.0.1:0"};
    // clang-format on
    m_process->start(qEnvironmentVariable("QUILL_RELAY_BIN"), arguments + m_extraArguments);
    if (!m_process->waitForStarted()) {
        QTest::qFail("quill_relay did not start", __FILE__, __LINE__);
        return false;
    }
    // A started process may not be listening yet, so a plain TCP connection is tried, up to 200 ms
    // each time, until one succeeds or about 10 seconds pass.
    const auto listening = [this] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        return probe.waitForConnected(200);
    };
    if (!QTest::qWaitFor(listening, 10000)) {
        QTest::qFail("quill_relay is not listening", __FILE__, __LINE__);
        return false;
    }
    return true;
}

// Does nothing without a process, so the destructor may follow an explicit stop. The relay gets 5
// seconds to end by itself before it is killed. The temporary folder stays, and with it the
// database for a restart.
void TestRelay::stop() {
    if (!m_process)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(5000))
        m_process->kill();
    m_process.reset();
}

Installation::Installation(quint16 port, std::shared_ptr<MemoryTokenStorage> storage)
    : tokens(std::move(storage)) {
    const QString host = QStringLiteral("localhost:%1").arg(port);
    if (tokens)
        registry->overrideWithValue<AuthTokenStorage>(authTokenStorageProvider, tokens);
    registry->overrideWithValue(webSocketConnectorProvider,
                                std::make_shared<WebSocketConnector>([host](QUrl url) {
                                    // Only the port changes: with port 40123 the host text is
                                    // "localhost:40123", and 40123 replaces the port in the
                                    // requested address while its host and path stay.
                                    url.setPort(QUrl("wss://" + host).port());
                                    return QtWebSocketConnection::open(url);
                                }));
    registry->overrideWith(clientPolicyLoaderProvider, [host](ProviderRef&) {
        // The loader's function holds the network manager by shared pointer, so it lives as long
        // as that function does.
        auto client = std::make_shared<QNetworkAccessManager>();
        return std::make_shared<ClientPolicyLoader>([client, host](ClientMetadata metadata) {
            return loadClientPolicy(client, metadata, host, std::chrono::seconds(10));
        });
    });
    registry->overrideWithValue(connectionRetryDelayProvider, std::make_shared<Duration>(200));
}

QString Installation::phase() {
    return enumName(connection().state().phase);
}
