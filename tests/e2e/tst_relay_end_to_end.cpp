// Two installations talk through a real quill_relay over TLS: registration, authentication with the
// stored token, a code delivered with `from` set by the relay and acknowledged to the sender, a send to a
// receiver that is offline, a relay restart that keeps the registrations, and two copies of one
// installation that do not take the connection from each other in turns.
#include "base/uid_validator.h"
#include "core/providers/auth_token_storage.h"
#include "platform/secure_store.h"
#include "relay_fixture.h"
#include "support/run_sync.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

class RelayEndToEndTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { m_relay.stop(); }
    void registersThenAuthenticatesWithTheStoredToken();
    void tokenInTheSecretServiceSurvivesARestart();
    void deliversACodeWithTheSenderAsFrom();
    void sendToAnOfflineReceiverFailsWithItsId();
    void relayRestartKeepsRegistrations();
    void replacedCopyStaysAwayUntilItTakesOver();

private:
    TestRelay m_relay;
    quint16 m_port = 0;
};

void RelayEndToEndTest::initTestCase() {
    QVERIFY(m_relay.start());
    m_port = m_relay.port();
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
        device->registry->overrideWith(authTokenStorageProvider, authTokenStorageProvider.factory());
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

    m_relay.stop();
    QTRY_VERIFY_WITH_TIMEOUT(device.phase() != QString("connected"), 10000);
    QVERIFY(m_relay.restart());
    // The dropped connection starts a new cycle, which authenticates with the stored token.
    QTRY_COMPARE_WITH_TIMEOUT(device.phase(), QString("connected"), 20000);
    QCOMPARE(device.uid(), uid);
}

void RelayEndToEndTest::replacedCopyStaysAwayUntilItTakesOver() {
    auto tokens = std::make_shared<MemoryTokenStorage>();
    Installation older(m_port, tokens);
    QTRY_COMPARE_WITH_TIMEOUT(older.phase(), QString("connected"), 15000);
    QStringList olderPhases;
    QStringList newerPhases;
    connect(&older.connection(), &ConnectionNotifier::stateChanged, this,
            [&] { olderPhases << older.phase(); });

    // A copy with the same token (a copied profile) connects: the relay closes the older one with 4000.
    Installation newer(m_port, tokens);
    connect(&newer.connection(), &ConnectionNotifier::stateChanged, this,
            [&] { newerPhases << newer.phase(); });
    QTRY_COMPARE_WITH_TIMEOUT(older.phase(), QString("connectedElsewhere"), 15000);
    QCOMPARE(newer.phase(), QString("connected"));
    QCOMPARE(older.uid(), QString());
    const QString uid = newer.uid();
    QTest::qWait(1500); // several retry delays: room for a reconnect that must not happen
    QCOMPARE(olderPhases, QStringList({"connectedElsewhere"}));
    QCOMPARE(newerPhases, QStringList({"connecting", "connected"}));

    // Taking over replaces the newer copy once, which then stays away in turn.
    older.connection().retryNow();
    QTRY_COMPARE_WITH_TIMEOUT(newer.phase(), QString("connectedElsewhere"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(older.phase(), QString("connected"), 15000);
    QTest::qWait(1500);
    QCOMPARE(olderPhases, QStringList({"connectedElsewhere", "connecting", "connected"}));
    QCOMPARE(newerPhases, QStringList({"connecting", "connected", "connectedElsewhere"}));

    // Codes for this UID now reach the copy that took over.
    Installation sender(m_port, std::make_shared<MemoryTokenStorage>());
    QTRY_COMPARE_WITH_TIMEOUT(sender.phase(), QString("connected"), 15000);
    QSignalSpy olderMessages(&older.connection(), &ConnectionNotifier::messageReceived);
    QSignalSpy newerMessages(&newer.connection(), &ConnectionNotifier::messageReceived);
    runSync(sender.connection().sendRelayMessageAndWait("m-over", Json::object({{"qr_code", "x"}}), uid));
    QTRY_COMPARE_WITH_TIMEOUT(olderMessages.count(), 1, 5000);
    QCOMPARE(newerMessages.count(), 0);
}

QTEST_GUILESS_MAIN(RelayEndToEndTest)
#include "tst_relay_end_to_end.moc"
