// A connection the relay closes because a newer connection of the same installation replaced it stays
// closed until the user takes over; any other close reconnects as before.
#include "connection_harness.h"
#include "test_certificates.h"

#include <QTest>

namespace {
const int wait = 15000; // hang guard for QTRY_*, not a timing check
} // namespace

class ConnectionReplacedTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<FakeRelay> m_relay;

    /// A holder connected once, its token known to the relay from then on.
    ConnectionNotifier* connect(Harness& harness) {
        ConnectionNotifier* notifier = harness.start();
        m_relay->knownTokens << QString::fromLatin1(FakeRelay::issuedToken);
        return notifier;
    }

private Q_SLOTS:
    void initTestCase() {
        m_certificates = std::make_unique<TestCertificates>();
        QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->error()));
    }
    void init() { m_relay = std::make_unique<FakeRelay>(m_certificates->serverConfiguration()); }
    void cleanup() { m_relay.reset(); }

    void closeCodeDecidesTheReconnect_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("snapshots");
        QTest::addColumn<int>("connections");
        QTest::newRow("replaced: stays away")
            << 4000 << QStringList({"connecting 1", "connected 0", "connectedElsewhere 0"}) << 1;
        QTest::newRow("normal close: reconnects")
            << 1000 << QStringList({"connecting 1", "connected 0", "connecting 1", "connected 0"}) << 2;
        QTest::newRow("going away: reconnects")
            << 1001 << QStringList({"connecting 1", "connected 0", "connecting 1", "connected 0"}) << 2;
        QTest::newRow("other private code: reconnects")
            << 4001 << QStringList({"connecting 1", "connected 0", "connecting 1", "connected 0"}) << 2;
    }

    void closeCodeDecidesTheReconnect() {
        QFETCH(int, code);
        QFETCH(QStringList, snapshots);
        QFETCH(int, connections);
        Harness harness(*m_relay, m_certificates->clientConfiguration());
        ConnectionNotifier* notifier = connect(harness);
        QTRY_COMPARE_WITH_TIMEOUT(notifier->phase(), ConnectionPhase::connected, wait);
        m_relay->latestSocket()->close(QWebSocketProtocol::CloseCode(code), QStringLiteral("bye"));
        QTRY_COMPARE_WITH_TIMEOUT(harness.snapshots.size(), snapshots.size(), wait);
        QTest::qWait(300); // room for a wrong reconnect
        QCOMPARE(harness.snapshots, snapshots);
        QCOMPARE(m_relay->connectionCount, connections);
        QCOMPARE(m_relay->openSocketCount(), connections - 1);
        if (code == ConnectionNotifier::replacedCloseCode) {
            QVERIFY(!notifier->hasError());
            QCOMPARE(notifier->uid(), QString());
        }
    }

    // Taking over is one new cycle with the stored token; a second replacement stays away again.
    void takingOverConnectsOnceWithTheStoredToken() {
        Harness harness(*m_relay, m_certificates->clientConfiguration());
        ConnectionNotifier* notifier = connect(harness);
        QTRY_COMPARE_WITH_TIMEOUT(notifier->phase(), ConnectionPhase::connected, wait);
        for (int round = 1; round <= 2; ++round) {
            m_relay->latestSocket()->close(QWebSocketProtocol::CloseCode(4000), QStringLiteral("replaced"));
            QTRY_COMPARE_WITH_TIMEOUT(notifier->phase(), ConnectionPhase::connectedElsewhere, wait);
            QCOMPARE(m_relay->connectionCount, round);
            notifier->retryNow();
            notifier->retryNow(); // a second press while the cycle runs does nothing
            QTRY_COMPARE_WITH_TIMEOUT(notifier->phase(), ConnectionPhase::connected, wait);
            QCOMPARE(m_relay->connectionCount, round + 1);
            QCOMPARE(typeOf(m_relay->received.last()), QStringLiteral("relay.authenticate"));
        }
        QCOMPARE(notifier->uid(), QString::fromLatin1(FakeRelay::uid));
    }
};

QTEST_GUILESS_MAIN(ConnectionReplacedTest)
#include "tst_connection_replaced.moc"
