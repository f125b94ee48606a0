// The relay's limits: frame size, time to the first message, keep-alive pings and the message rate.
#include "raw_web_socket.h"
#include "relay_test_client.h"

#include <QTcpSocket>
#include <QTest>

namespace {

const QByteArray registerFrame =
    R"({"type":"relay.register","client":{"platform":"macos","version":"1.0","build":1}})";

} // namespace

class RelayLimitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oversizedFrameClosesConnection() {
        RelayProcess relay({"--max-frame-bytes", "65536"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto device = connectNewDevice(relay);
        QVERIFY(!device.uid.empty());

        // A large payload that still fits goes through.
        const Json large = {
            {"type", "relay.send"}, {"id", "big"}, {"to", device.uid}, {"payload", std::string(60000, 'a')}};
        device.client->send(large);
        QCOMPARE(jsonText(device.client->next()["type"]), "relay.message");
        QCOMPARE(jsonText(device.client->next()["type"]), "relay.delivered");

        const Json oversized = {
            {"type", "relay.send"}, {"id", "huge"}, {"to", device.uid}, {"payload", std::string(70000, 'a')}};
        device.client->send(oversized);
        QVERIFY(device.client->waitDisconnected());
        QCOMPARE(device.client->closeCode(), 1009); // message too big
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }

    void silentClientIsClosedAfterHandshakeLimit() {
        RelayProcess relay({"--handshake-timeout-ms", "400"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto registered = connectNewDevice(relay);
        QVERIFY(!registered.uid.empty());

        RelayTestClient silentWebSocket;
        QVERIFY(silentWebSocket.open(relay));
        QTcpSocket silentTcp;
        silentTcp.connectToHost(QStringLiteral("127.0.0.1"), relay.port());
        QVERIFY(silentTcp.waitForConnected(5000));

        QVERIFY(silentWebSocket.waitDisconnected());
        QVERIFY(
            QTest::qWaitFor([&] { return silentTcp.state() == QAbstractSocket::UnconnectedState; }, 10000));

        // The limit is for the first message only: a registered device stays past it.
        QTest::qWait(500);
        QVERIFY(registered.client->isConnected());
        registered.client->send(
            {{"type", "relay.send"}, {"id", "still-here"}, {"to", registered.uid}, {"payload", 1}});
        QCOMPARE(jsonText(registered.client->next()["id"]), "still-here");
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }

    void deadPeerIsPingedThenDropped() {
        RelayProcess relay({"--idle-timeout-ms", "1000"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto live = connectNewDevice(relay); // QWebSocket answers pings by itself
        QVERIFY(!live.uid.empty());

        RawWebSocket dead;
        QVERIFY(dead.open(relay));
        dead.sendText(registerFrame);
        QCOMPARE(dead.nextOpcode(5000), 0x1); // relay.identity
        QCOMPARE(dead.nextOpcode(5000), 0x9); // ping, left unanswered
        QVERIFY(dead.waitDisconnected(10000));

        QVERIFY(live.client->isConnected());
        live.client->send({{"type", "relay.send"}, {"id", "alive"}, {"to", live.uid}, {"payload", 1}});
        QCOMPARE(jsonText(live.client->next()["id"]), "alive");
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }

    void peerThatKeepsSendingIsNotDropped() {
        RelayProcess relay({"--idle-timeout-ms", "1000"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        RawWebSocket busy; // never answers a ping, but its own frames show it is there
        QVERIFY(busy.open(relay));
        busy.sendText(registerFrame);
        QCOMPARE(busy.nextOpcode(5000), 0x1); // relay.identity

        // Three idle timeouts long, a frame every fifth of one.
        for (int i = 0; i < 15; ++i) {
            QTest::qWait(200);
            QVERIFY2(busy.isConnected(), qPrintable(QStringLiteral("dropped after %1 frames").arg(i)));
            busy.sendText(registerFrame); // answered with already_authenticated
        }
        // Every one of them was answered on the same connection (a ping the load let through is skipped).
        for (int i = 0; i < 15; ++i) {
            int opcode = busy.nextOpcode(5000);
            while (opcode == 0x9) {
                opcode = busy.nextOpcode(5000);
            }
            QCOMPARE(opcode, 0x1);
        }
        QVERIFY(busy.isConnected());
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }

    void messagesOverRateLimitAreRefused() {
        RelayProcess relay({"--rate-limit", "1", "--rate-burst", "3"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText())); // the first message uses one of the burst
        auto device = connectNewDevice(relay);
        QVERIFY(!device.uid.empty());

        const int sent = 6;
        for (int i = 0; i < sent; ++i) {
            device.client->send({{"type", "relay.send"},
                                 {"id", "r" + std::to_string(i)},
                                 {"to", device.uid},
                                 {"payload", i}});
        }
        int delivered = 0;
        int refused = 0;
        while (delivered + refused < sent) {
            const auto frame = device.client->next();
            const auto type = jsonText(frame["type"]);
            if (type == "relay.delivered") {
                ++delivered;
            } else if (type == "relay.error") {
                QCOMPARE(jsonText(frame["error"]["code"]), "rate_limited");
                QVERIFY(jsonText(frame["id"]).startsWith('r'));
                ++refused;
            } else {
                QCOMPARE(type, "relay.message");
            }
        }
        QVERIFY2(delivered >= 2 && refused >= 1,
                 qPrintable(QStringLiteral("%1 %2").arg(delivered).arg(refused)));

        // The allowance comes back with time and the connection is still usable.
        QTest::qWait(1100);
        device.client->send({{"type", "relay.send"}, {"id", "later"}, {"to", device.uid}, {"payload", 1}});
        QCOMPARE(jsonText(device.client->next()["id"]), "later");
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }
};

QTEST_GUILESS_MAIN(RelayLimitsTest)
#include "relay_limits_test.moc"
