// The relay's limits: frame size, time to the first message, keep-alive pings and the message rate.
#include "raw_web_socket.h"
#include "relay_test_client.h"

#include <QElapsedTimer>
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

    void receiverThatStopsReadingLosesNothing() {
        // A receiver that stops reading fills its socket: the relay's writes to it then stop part-way and
        // wait, and once its queue is full more messages are refused. Every message the relay acknowledged
        // must reach the receiver whole and in order once it reads again. Messages of four TLS records each,
        // and several rounds, so the socket fills in the middle of a write as well as between writes.
        RelayProcess relay(
            {"--max-queue-bytes", "262144", "--rate-limit", "100000", "--rate-burst", "100000"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto sender = connectNewDevice(relay);
        QVERIFY(!sender.uid.empty());
        RawWebSocket receiver;
        QVERIFY(receiver.open(relay));
        receiver.sendText(registerFrame);
        const auto identity = receiver.nextFrame(5000);
        QCOMPARE(identity.opcode, 0x1);
        const auto uid = Json::parse(identity.payload.toStdString())["uid"].get<std::string>();

        const std::string filler(60000, 'x');
        constexpr int perRound = 600; // far more than the kernel's socket buffers on both sides hold
        for (int round = 0; round < 4; ++round) {
            receiver.pauseReading(true);
            for (int n = round * perRound; n < (round + 1) * perRound; ++n) {
                sender.client->send({{"type", "relay.send"},
                                     {"id", "m" + std::to_string(n)},
                                     {"to", uid},
                                     {"payload", {{"n", n}, {"fill", filler}}}});
            }
            std::vector<int> delivered;
            int refused = 0;
            const auto takeAnswer = [&](const Json& answer) {
                const auto type = jsonText(answer["type"]);
                if (type == "relay.delivered") {
                    delivered.push_back(std::stoi(answer["id"].get<std::string>().substr(1)));
                    return true;
                }
                if (type == "relay.error" && jsonText(answer["error"]["code"]) == "recipient_overloaded") {
                    ++refused;
                    return true;
                }
                return false;
            };
            // While it does not read, the messages still being written to it stay unanswered: wait for the
            // queue to fill (refusals), then for the answers to stop.
            QElapsedTimer waited;
            waited.start();
            while (int(delivered.size()) + refused < perRound) {
                if (!takeAnswer(sender.client->next(1000)) && (refused > 0 || waited.elapsed() > 30000)) {
                    break;
                }
            }
            QVERIFY2(refused > 0, "the receiver's queue never filled");

            receiver.pauseReading(false);
            while (int(delivered.size()) + refused < perRound) {
                const auto answer = sender.client->next(10000);
                QVERIFY2(takeAnswer(answer), answer.dump().c_str());
            }
            for (const int n : delivered) {
                const auto frame = receiver.nextFrame(10000);
                QCOMPARE(frame.opcode, 0x1);
                const auto message = Json::parse(frame.payload.toStdString(), nullptr, false);
                QVERIFY2(message.is_object(), frame.payload.left(200).constData());
                QCOMPARE(message["payload"]["n"].get<int>(), n);
                QCOMPARE(message["payload"]["fill"].get<std::string>().size(), filler.size());
            }
        }
        QVERIFY(receiver.isConnected());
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
