// Connections past their first request whose device is not known yet, against the real relay over TLS: plain
// HTTPS connections kept alive are counted per source and in total, the oldest closed past a limit, and
// closed once idle; a WebSocket counts until it registers.
#include "raw_web_socket.h"
#include "relay_test_client.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <vector>

namespace {

/// An HTTPS connection kept alive between its requests for the version policy.
class KeptAlive {
public:
    bool open(const RelayProcess& relay, const QString& from = QStringLiteral("127.0.0.1")) {
        m_socket.setSslConfiguration(RelayProcess::tlsConfiguration());
        m_socket.setPeerVerifyName(QStringLiteral("localhost"));
        if (!m_socket.bind(QHostAddress(from))) {
            return false;
        }
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), relay.port());
        return m_socket.waitForEncrypted(10000) && ask();
    }
    /// One request and its whole answer; true if it was a 200.
    bool ask() {
        m_socket.write("GET /api/v1/client-policy?platform=linux&version=1.0.15&build=15 HTTP/1.1\r\n"
                       "Host: localhost\r\n\r\n");
        QByteArray answer;
        const auto whole = [&] {
            answer += m_socket.readAll();
            const auto end = answer.indexOf("\r\n\r\n");
            const auto length = answer.indexOf("Content-Length: ");
            return end > 0 && length > 0 &&
                   answer.size() >=
                       end + 4 + answer.mid(length + 16, answer.indexOf('\r', length) - length - 16).toInt();
        };
        return QTest::qWaitFor(whole, 10000) && answer.startsWith("HTTP/1.1 200");
    }
    [[nodiscard]] bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool waitClosed(int timeoutMs) {
        return QTest::qWaitFor([this] { return !connected(); }, timeoutMs);
    }

private:
    QSslSocket m_socket;
};

/// quill_relay_connections{state="handshaking"} from the admin address; -1 if it cannot be read.
int handshaking(const RelayProcess& relay) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), relay.adminPort());
    if (!socket.waitForConnected(5000)) {
        return -1;
    }
    socket.write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    (void)QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    const QByteArray name = "quill_relay_connections{state=\"handshaking\"} ";
    const auto page = socket.readAll();
    const auto at = page.indexOf(name);
    return at < 0 ? -1 : page.mid(at + name.size(), page.indexOf('\n', at) - at - name.size()).toInt();
}

} // namespace

class RelayUnauthenticatedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keptAliveConnectionsAreCapped_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("sources"); // the five connections come from this many addresses in turn
        QTest::newRow("per source") << QStringList{"--max-unauthenticated-per-source", "3"} << 1;
        QTest::newRow("in total, over several sources") << QStringList{"--max-unauthenticated", "3"} << 5;
    }

    void keptAliveConnectionsAreCapped() {
        QFETCH(QStringList, arguments);
        QFETCH(int, sources);
        RelayProcess relay(
            arguments + QStringList{"--https-idle-timeout-ms", "60000", "--handshake-timeout-ms", "60000"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        std::vector<std::unique_ptr<KeptAlive>> connections;
        for (int i = 0; i < 5; ++i) {
            connections.push_back(std::make_unique<KeptAlive>());
            QVERIFY(connections.back()->open(relay, QStringLiteral("127.0.0.%1").arg(1 + i % sources)));
        }
        // The two oldest make room for the newer ones; those stay and are served.
        QVERIFY(connections[0]->waitClosed(10000));
        QVERIFY(connections[1]->waitClosed(10000));
        for (int i = 2; i < 5; ++i) {
            QVERIFY(connections[i]->connected());
            QVERIFY(connections[i]->ask());
        }
        QCOMPARE(handshaking(relay), 3);
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
        QVERIFY(relay.eventCount("connections_refused") > 0);
    }

    void idleKeptAliveConnectionIsClosed() {
        RelayProcess relay({"--https-idle-timeout-ms", "300", "--handshake-timeout-ms", "60000"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        KeptAlive connection;
        QVERIFY(connection.open(relay));
        QCOMPARE(handshaking(relay), 1);
        QVERIFY(connection.waitClosed(20000));
        QTRY_COMPARE_WITH_TIMEOUT(handshaking(relay), 0, 10000);
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }

    void webSocketCountsUntilItRegisters() {
        RelayProcess relay({"--max-unauthenticated-per-source", "2", "--handshake-timeout-ms", "60000"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto known = connectNewDevice(relay);
        QVERIFY(!known.uid.empty());
        std::vector<std::unique_ptr<RawWebSocket>> unknown;
        for (int i = 0; i < 3; ++i) {
            unknown.push_back(std::make_unique<RawWebSocket>());
            QVERIFY(unknown.back()->open(relay));
        }
        // The oldest of the unregistered three goes; the registered device is not counted among them.
        QVERIFY(unknown[0]->waitDisconnected(10000));
        QVERIFY(unknown[1]->isConnected());
        QVERIFY(unknown[2]->isConnected());
        QVERIFY(known.client->isConnected());
        known.client->send({{"type", "relay.send"}, {"id", "m1"}, {"to", known.uid}, {"payload", 1}});
        QCOMPARE(jsonText(known.client->next()["type"]), "relay.message");
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }
};

QTEST_GUILESS_MAIN(RelayUnauthenticatedTest)
#include "relay_unauthenticated_test.moc"
