// Two installations talk through a real quill_relay over TLS: registration, authentication with the
// stored token, a code delivered with `from` set by the relay and acknowledged to the sender, a send to a
// receiver that is offline, and a relay restart that keeps the registrations.
#include "core/client_version_policy.h"
#include "core/providers/auth_token_storage.h"
#include "core/providers/connection_provider.h"
#include "core/providers/web_socket_connection.h"
#include "core/timing.h"
#include "core/uid_validator.h"
#include "platform/package_info.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "support/run_sync.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {
/// Keeps each test installation's token apart from the others and from the user's keychain.
class MemoryTokenStorage : public AuthTokenStorage {
public:
    QCoro::Task<std::optional<QString>> readToken() override {
        // QCoro 0.8 moves a returned member out of the object; hand back a copy.
        std::optional<QString> copy = token;
        co_return copy;
    }
    QCoro::Task<void> writeToken(QString value) override {
        token = value;
        co_return;
    }
    QCoro::Task<void> deleteToken() override {
        token.reset();
        co_return;
    }
    std::optional<QString> token;
};

quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

/// One installation: its own registry, pointed at the test relay.
struct Installation {
    std::unique_ptr<Registry> registry = std::make_unique<Registry>();
    std::shared_ptr<MemoryTokenStorage> tokens;

    Installation(quint16 port, std::shared_ptr<MemoryTokenStorage> storage)
        : tokens(std::move(storage)) {
        const QString host = QStringLiteral("localhost:%1").arg(port);
        registry->overrideWithValue<AuthTokenStorage>(authTokenStorageProvider, tokens);
        registry->overrideWithValue(webSocketConnectorProvider,
                                    std::make_shared<WebSocketConnector>([host](QUrl url) {
                                        url.setPort(QUrl("wss://" + host).port());
                                        return QtWebSocketConnection::open(url);
                                    }));
        registry->overrideWith(clientPolicyLoaderProvider, [host](ProviderRef&) {
            auto client = std::make_shared<QNetworkAccessManager>();
            return std::make_shared<ClientPolicyLoader>([client, host](ClientMetadata metadata) {
                return loadClientPolicy(client, metadata, host, std::chrono::seconds(10));
            });
        });
        registry->overrideWithValue(connectionRetryDelayProvider, std::make_shared<Duration>(200));
    }

    ConnectionNotifier& connection() { return *registry->read(connectionProvider); }
    [[nodiscard]] QString phase() { return connection().state().phaseName(); }
    [[nodiscard]] QString uid() { return connection().state().uidText(); }
};
} // namespace

class RelayEndToEndTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { stopRelay(); }
    void registersThenAuthenticatesWithTheStoredToken();
    void tokenInTheSecretServiceSurvivesARestart();
    void deliversACodeWithTheSenderAsFrom();
    void sendToAnOfflineReceiverFailsWithItsId();
    void relayRestartKeepsRegistrations();

private:
    void startRelay();
    void stopRelay();

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_relay;
};

void RelayEndToEndTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString relay = qEnvironmentVariable("QUILL_RELAY_BIN");
    QVERIFY2(QFileInfo::exists(relay), "QUILL_RELAY_BIN must name the built quill_relay");
    QCOMPARE(QProcess::execute(qEnvironmentVariable("QUILL_DEV_CERTS"), {m_dir.filePath("certs")}), 0);

    // The app trusts this CA on top of the system's, as a build with an extra CA does.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(m_dir.filePath("certs/ca.crt")));
    QSslConfiguration::setDefaultConfiguration(tls);

    PlatformServices::registerService(ServiceName::packageInfo,
                                      std::make_shared<FixedPackageInfo>("1.0.0", "1"));
    PlatformServices::registerService(ServiceName::preferences, std::make_shared<MemoryPreferencesStore>());
    m_port = freePort();
    startRelay();
}

void RelayEndToEndTest::startRelay() {
    m_relay = std::make_unique<QProcess>();
    m_relay->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_relay->start(qEnvironmentVariable("QUILL_RELAY_BIN"),
                   {"--listen", "127.0.0.1", "--port", QString::number(m_port), "--cert",
                    m_dir.filePath("certs/server.crt"), "--key", m_dir.filePath("certs/server.key"), "--db",
                    m_dir.filePath("relay.sqlite"), "--policy",
                    qEnvironmentVariable("QUILL_SOURCE_DIR") + "/relay/policy.json", "--log-level",
                    "warning"});
    QVERIFY(m_relay->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            return probe.waitForConnected(200);
        }(),
        10000);
}

void RelayEndToEndTest::stopRelay() {
    if (!m_relay)
        return;
    m_relay->terminate();
    if (!m_relay->waitForFinished(5000))
        m_relay->kill();
    m_relay.reset();
}

void RelayEndToEndTest::registersThenAuthenticatesWithTheStoredToken() {
    auto tokens = std::make_shared<MemoryTokenStorage>();
    QString firstUid;
    {
        Installation device(m_port, tokens);
        QTRY_COMPARE_WITH_TIMEOUT(device.phase(), QString("connected"), 15000);
        firstUid = device.uid();
        QVERIFY(isValidUid(firstUid));
        QVERIFY(tokens->token.has_value());
        QVERIFY(tokens->token->size() >= 32);
    }
    // A new run of the same installation authenticates and keeps its UID.
    const QString token = *tokens->token;
    Installation again(m_port, tokens);
    QTRY_COMPARE_WITH_TIMEOUT(again.phase(), QString("connected"), 15000);
    QCOMPARE(again.uid(), firstUid);
    QCOMPARE(*tokens->token, token);
}

void RelayEndToEndTest::tokenInTheSecretServiceSurvivesARestart() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the D-Bus session with a secret service that scripts/test starts");
    PlatformServices::registerService(ServiceName::secureStore,
                                      std::make_shared<KeychainSecureStore>("QuillpostEndToEnd"));
    auto keychainInstallation = [this] {
        auto device = std::make_unique<Installation>(m_port, nullptr);
        // The production token storage: the secure store under "relay_auth_token".
        device->registry->overrideWith(authTokenStorageProvider, authTokenStorageProvider.create);
        return device;
    };
    runSync(
        SecureAuthTokenStorage(PlatformServices::get<SecureStore>(ServiceName::secureStore)).deleteToken());

    QString uid;
    {
        auto device = keychainInstallation();
        QTRY_COMPARE_WITH_TIMEOUT(device->phase(), QString("connected"), 15000);
        uid = device->uid();
    }
    const auto stored =
        runSync(PlatformServices::get<SecureStore>(ServiceName::secureStore)->read("relay_auth_token"));
    QVERIFY(stored.has_value() && !stored->isEmpty());

    auto restarted = keychainInstallation();
    QTRY_COMPARE_WITH_TIMEOUT(restarted->phase(), QString("connected"), 15000);
    QCOMPARE(restarted->uid(), uid);
}

void RelayEndToEndTest::deliversACodeWithTheSenderAsFrom() {
    Installation receiver(m_port, std::make_shared<MemoryTokenStorage>());
    Installation sender(m_port, std::make_shared<MemoryTokenStorage>());
    QTRY_COMPARE_WITH_TIMEOUT(receiver.phase(), QString("connected"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(sender.phase(), QString("connected"), 15000);
    QVERIFY(receiver.uid() != sender.uid());

    QSignalSpy messages(&receiver.connection(), &ConnectionNotifier::messageReceived);
    const QString code = QString::fromUtf8("0104600000000001\x1d"
                                           "21Код");
    Json payload = Json::object();
    payload["qr_code"] = toStdString(code);
    const RelayDelivery delivery =
        runSync(sender.connection().sendRelayMessageAndWait("m-1", payload, receiver.uid()));
    QCOMPARE(delivery.id, QString("m-1"));

    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 5000);
    const auto message = messages.first().first().value<RelayMessage>();
    QCOMPARE(message.id, QString("m-1"));
    QCOMPARE(message.from, sender.uid());
    QVERIFY(message.payload.has_value());
    QCOMPARE(fromStdString((*message.payload)["qr_code"].get<std::string>()), code);
}

void RelayEndToEndTest::sendToAnOfflineReceiverFailsWithItsId() {
    Installation sender(m_port, std::make_shared<MemoryTokenStorage>());
    QTRY_COMPARE_WITH_TIMEOUT(sender.phase(), QString("connected"), 15000);
    const QString nobody = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        runSync(sender.connection().sendRelayMessageAndWait("m-offline", Json::object({{"qr_code", "x"}}),
                                                            nobody));
        QFAIL("a send to an offline receiver must fail");
    } catch (const RelayBackendError& error) {
        QCOMPARE(error.id(), std::optional<QString>("m-offline"));
        QVERIFY(!error.code().isEmpty());
    }
}

void RelayEndToEndTest::relayRestartKeepsRegistrations() {
    Installation device(m_port, std::make_shared<MemoryTokenStorage>());
    QTRY_COMPARE_WITH_TIMEOUT(device.phase(), QString("connected"), 15000);
    const QString uid = device.uid();

    stopRelay();
    QTRY_VERIFY_WITH_TIMEOUT(device.phase() != QString("connected"), 10000);
    startRelay();
    // The dropped connection starts a new cycle, which authenticates with the stored token.
    QTRY_COMPARE_WITH_TIMEOUT(device.phase(), QString("connected"), 20000);
    QCOMPARE(device.uid(), uid);
}

QTEST_GUILESS_MAIN(RelayEndToEndTest)
#include "tst_relay_end_to_end.moc"
