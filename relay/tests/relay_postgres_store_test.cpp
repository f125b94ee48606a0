// Devices kept in a PostgreSQL of the test's own: registrations across restarts, token hashes only, and a
// relay that loses the database keeps its connections and recovers when the database returns.
#include "engine_servers.h"
#include "relay_test_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTest>

class RelayPostgresStoreTest : public QObject {
    Q_OBJECT

public:
    explicit RelayPostgresStoreTest(PostgresServer& postgres)
        : m_postgres(postgres) {}

private:
    PostgresServer& m_postgres;

    [[nodiscard]] QStringList storeFlags() const { return {"--store", m_postgres.uri()}; }

private Q_SLOTS:
    void registrationsSurviveRestart() {
        RelayProcess relay(storeFlags());
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto device = connectNewDevice(relay);
        QVERIFY(!device.uid.empty());
        device.client.reset();
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());

        RelayProcess another(storeFlags()); // a fresh folder: nothing on its disk knows the device
        QVERIFY2(another.start(), qPrintable(another.errorText()));
        RelayTestClient again;
        QVERIFY(again.open(another));
        const auto ready = again.authenticate(device.token);
        QCOMPARE(jsonText(ready["type"]), "relay.ready");
        QCOMPARE(jsonText(ready["uid"]), QString::fromStdString(device.uid));
        QVERIFY2(another.stop(), another.log().right(3000).constData());
    }

    void databaseHoldsOnlyTokenHashes() {
        RelayProcess relay(storeFlags());
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        const auto before = QDateTime::currentMSecsSinceEpoch();
        auto device = connectNewDevice(relay);
        QVERIFY(!device.uid.empty());
        QTest::qWait(20);
        RelayTestClient reconnected;
        QVERIFY(reconnected.open(relay));
        QCOMPARE(jsonText(reconnected.authenticate(device.token)["type"]), "relay.ready");

        const auto rows = m_postgres.query(QStringLiteral("SELECT encode(token_hash, 'hex'), created_at_ms, "
                                                          "last_seen_at_ms FROM devices WHERE uid = '%1'")
                                               .arg(QString::fromStdString(device.uid)));
        QVERIFY2(rows.size() == 1, qPrintable(m_postgres.errorText()));
        const auto fields = rows.front().split('\t');
        QCOMPARE(fields.size(), 3);
        QCOMPARE(fields[0],
                 QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(device.token),
                                                              QCryptographicHash::Sha256)
                                         .toHex()));
        QVERIFY(fields[1].toLongLong() >= before - 1000);
        QVERIFY(fields[2].toLongLong() > fields[1].toLongLong());
        const auto mentions =
            m_postgres.query(QStringLiteral("SELECT count(*) FROM devices WHERE uid LIKE '%%%1%%' OR "
                                            "encode(token_hash, 'escape') LIKE '%%%1%%'")
                                 .arg(QString::fromStdString(device.token)));
        QCOMPARE(mentions, QStringList{"0"});
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
        QVERIFY2(!relay.log().contains(m_postgres.password().toUtf8()), "password in the log");
    }

    void databaseLossKeepsConnections() {
        RelayProcess relay(storeFlags());
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto sender = connectNewDevice(relay);
        auto receiver = connectNewDevice(relay);
        QVERIFY(!sender.uid.empty() && !receiver.uid.empty());

        m_postgres.stop();
        RelayTestClient newcomer;
        QVERIFY(newcomer.open(relay));
        const auto refused = newcomer.registerDevice();
        QCOMPARE(jsonText(refused["type"]), "relay.error");
        QCOMPARE(jsonText(refused["error"]["code"]), "internal_error");
        RelayTestClient returning;
        QVERIFY(returning.open(relay));
        QCOMPARE(jsonText(returning.authenticate(sender.token)["error"]["code"]), "internal_error");
        // Connected devices go on without the database.
        sender.client->send(
            {{"type", "relay.send"}, {"id", "db-down"}, {"to", receiver.uid}, {"payload", 1}});
        QCOMPARE(jsonText(receiver.client->next()["id"]), "db-down");
        QCOMPARE(jsonText(sender.client->next()["type"]), "relay.delivered");
        QVERIFY(relay.eventCount("store_unavailable") >= 1);

        QVERIFY2(m_postgres.start(), qPrintable(m_postgres.errorText()));
        // The relay tries again after a short pause; the client's own retry does the same.
        Json identity;
        QVERIFY(QTest::qWaitFor(
            [&] {
                RelayTestClient client;
                if (!client.open(relay)) {
                    return false;
                }
                identity = client.registerDevice();
                return identity.value("type", "") == "relay.identity";
            },
            30000));
        QVERIFY(relay.eventCount("store_available") >= 1);
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }
};

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    PostgresServer postgres;
    if (!postgres.start()) {
        std::fprintf(stderr, "SKIP: PostgreSQL cannot run here: %s\n", qPrintable(postgres.errorText()));
        return 77;
    }
    RelayPostgresStoreTest test(postgres);
    return QTest::qExec(&test, argc, argv);
}

#include "relay_postgres_store_test.moc"
