// The relay's WebSocket layer from a client's side: the upgrade, fragmented messages, control frames between
// them, input in any split, protocol errors and the close handshake, against the real server over TLS.
#include "raw_web_socket.h"
#include "relay_test_client.h"

#include <QTest>
#include <QtEndian>

namespace {

// Both a valid first message and, sent unmasked, the proof that a frame is refused for its form
// and not its content.
const QByteArray registerFrame =
    R"({"type":"relay.register","client":{"platform":"macos","version":"1.0","build":1}})";

// Builds the JSON of one relay.send. The id returns in the sender's receipt and in the message the
// receiver gets, so tests use it to tell messages apart.
QByteArray sendFrame(const std::string& to, const char* id) {
    return QByteArray::fromStdString(
        Json{{"type", "relay.send"}, {"id", id}, {"to", to}, {"payload", {{"qr_code", "4607001234567"}}}}
            .dump());
}

/// Opens a raw connection and registers a device on it.
bool openRegistered(RawWebSocket& client, const RelayProcess& relay) {
    // The identity is consumed here, so the next frame a test reads answers what the test itself
    // sent. Only the opcode is checked, not the content.
    if (!client.open(relay)) {
        return false;
    }
    client.sendText(registerFrame);
    return client.nextOpcode(5000) == 0x1; // relay.identity
}

// The code is the first two bytes of the payload, high byte first: 03 e8 is 1000. A shorter
// payload gives 0, which equals none of the codes expected here.
int closeCodeOf(const RawWebSocket::Frame& frame) {
    return frame.payload.size() >= 2 ? qFromBigEndian<quint16>(frame.payload.constData()) : 0;
}

} // namespace

// The tests share one relay but register devices of their own, so none depends on what another
// left behind. The test that needs a relay to stop starts a separate one.
class RelayWebSocketTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_relay.start(), qPrintable(m_relay.errorText())); }

    void cleanupTestCase() { QVERIFY2(m_relay.stop(), m_relay.log().right(3000).constData()); }

    void fragmentedMessageWithPingBetween() {
        auto receiver = connectNewDevice(m_relay);
        QVERIFY(!receiver.uid.empty());
        RawWebSocket sender;
        QVERIFY(openRegistered(sender, m_relay));

        const auto message = sendFrame(receiver.uid, "fragmented");
        // Rounds down; the last fragment takes the remainder. 100 bytes would be cut into 33, 33
        // and 34.
        const auto third = message.size() / 3;
        // Opcode 0x1 opens the message, 0x0 continues it, and false marks a fragment that is not
        // the last. The ping (0x9) stands between fragments and must be answered without becoming
        // part of the text.
        sender.sendRaw(RawWebSocket::frame(0x1, message.left(third), false) +
                       RawWebSocket::frame(0x9, "are you there") +
                       RawWebSocket::frame(0x0, message.mid(third, third), false) +
                       RawWebSocket::frame(0x0, message.mid(2 * third)));

        // The pong is expected first, with the ping's payload unchanged; the receipt can only
        // follow once the last fragment has completed the message.
        const auto pong = sender.nextFrame(5000);
        QCOMPARE(pong.opcode, 0xA);
        QCOMPARE(pong.payload, QByteArray("are you there"));
        const auto delivered = sender.nextFrame(5000);
        QCOMPARE(delivered.opcode, 0x1);
        QCOMPARE(jsonText(Json::parse(delivered.payload.toStdString())["type"]), "relay.delivered");
        const auto received = receiver.client->next();
        QCOMPARE(jsonText(received["id"]), "fragmented");
        QCOMPARE(jsonText(received["payload"]["qr_code"]), "4607001234567");
    }

    void inputSplitAnywhere() {
        // One byte per TLS record: every frame arrives in pieces, headers and masks included.
        auto receiver = connectNewDevice(m_relay);
        QVERIFY(!receiver.uid.empty());
        RawWebSocket sender;
        QVERIFY(sender.open(m_relay));
        // Registration and both sends go out without waiting for the identity, so the relay must
        // also handle them strictly in order.
        const auto bytes = RawWebSocket::frame(0x1, registerFrame) +
                           RawWebSocket::frame(0x1, sendFrame(receiver.uid, "first")) +
                           RawWebSocket::frame(0x1, sendFrame(receiver.uid, "second"));
        for (const char byte : bytes) {
            sender.sendRaw(QByteArray(1, byte));
        }
        // Checked at the receiver: both messages must arrive whole and in the order sent. The
        // sender's own answers are left unread.
        QCOMPARE(jsonText(receiver.client->next()["id"]), "first");
        QCOMPARE(jsonText(receiver.client->next()["id"]), "second");
    }

    void protocolErrorsClose_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("closeCode");
        // The last argument leaves out the mask, which a client's frames must have; the message is
        // otherwise valid.
        QTest::newRow("unmasked frame") << RawWebSocket::frame(0x1, registerFrame, true, false) << 1002;
        QTest::newRow("reserved opcode") << RawWebSocket::frame(0x3, "x") << 1002;
        QTest::newRow("continuation with no message") << RawWebSocket::frame(0x0, "x") << 1002;
        // The byte c3 opens a two-byte character and needs a byte from 80 to bf after it; 28 is an
        // ordinary "(".
        QTest::newRow("text that is not UTF-8") << RawWebSocket::frame(0x1, "{\"a\":\"\xc3\x28\"}") << 1007;
        // Closed on the fragment itself: the last fragment is never sent.
        QTest::newRow("text not UTF-8 in a middle fragment")
            << RawWebSocket::frame(0x1, "{\"a\":\"", false) + RawWebSocket::frame(0x0, "\xc3\x28", false)
            << 1007;
    }

    void protocolErrorsClose() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, closeCode);
        RawWebSocket client;
        QVERIFY(client.open(m_relay));
        client.sendRaw(bytes);
        // The close must be the first frame to arrive, so an error message in JSON before it would
        // fail the test.
        const auto close = client.nextFrame(5000);
        QCOMPARE(close.opcode, 0x8);
        QCOMPARE(closeCodeOf(close), closeCode);
        // The close frame alone is not enough: the relay must also end the connection.
        QVERIFY(client.waitDisconnected(5000));
    }

    void framesSentWithTheUpgradeAreRead_data() {
        QTest::addColumn<QByteArray>("withUpgrade");
        QTest::addColumn<QByteArray>("afterAnswer");
        const auto registration = RawWebSocket::frame(0x1, registerFrame);
        QTest::newRow("whole frame") << registration << QByteArray();
        // The frame is two header bytes, four mask bytes and 81 bytes of JSON. Cutting at 20
        // leaves 14 bytes of JSON with the upgrade, so the relay must keep the piece and join it
        // to the rest.
        QTest::newRow("part of a frame") << registration.left(20) << registration.mid(20);
    }

    void framesSentWithTheUpgradeAreRead() {
        // A client that does not wait for the 101 sends its first frame in the upgrade's TLS record.
        QFETCH(QByteArray, withUpgrade);
        QFETCH(QByteArray, afterAnswer);
        RawWebSocket client;
        QVERIFY(client.open(m_relay, withUpgrade));
        // Empty in the first row, where the whole frame has already gone out with the upgrade.
        client.sendRaw(afterAnswer);
        const auto answer = client.nextFrame(5000);
        QCOMPARE(answer.opcode, 0x1);
        QCOMPARE(jsonText(Json::parse(answer.payload.toStdString())["type"]), "relay.identity");
    }

    void webSocketKeyIsChecked_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("16 bytes") << QByteArray("dGhlIHNhbXBsZSBub25jZQ==") << QByteArray("HTTP/1.1 101");
        QTest::newRow("5 bytes") << QByteArray("c2hvcnQ=") << QByteArray("HTTP/1.1 400");
        // 17 bytes also take 24 characters in base64, like a valid key, so checking the length of
        // the text would not be enough.
        QTest::newRow("17 bytes") << QByteArray("AAAAAAAAAAAAAAAAAAAAAAA=") << QByteArray("HTTP/1.1 400");
        QTest::newRow("not base64") << QByteArray("dGhlIHNhbXBsZSBub25j!Q==") << QByteArray("HTTP/1.1 400");
        // Before "==", the last character carries two bits of data and four that must be zero. R
        // differs from Q only in the lowest of those four, so a lenient decoder would accept it as
        // the same 16 bytes.
        QTest::newRow("bits in the padding")
            << QByteArray("dGhlIHNhbXBsZSBub25jZR==") << QByteArray("HTTP/1.1 400");
    }

    void webSocketKeyIsChecked() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, status);
        RawWebSocket client;
        (void)client.open(m_relay, {}, key);
        // The result of open() is ignored because most rows expect a refusal; the status line
        // decides.
        QVERIFY2(client.responseHead().startsWith(status), client.responseHead().constData());
    }

    void sendThenCloseGetsItsReceiptFirst() {
        auto receiver = connectNewDevice(m_relay);
        QVERIFY(!receiver.uid.empty());
        RawWebSocket sender;
        QVERIFY(openRegistered(sender, m_relay));
        // The send and the close in one TLS record: the receipt comes while the relay is closing.
        sender.sendRaw(RawWebSocket::frame(0x1, sendFrame(receiver.uid, "last-code")) +
                       RawWebSocket::frame(0x8, QByteArray("\x03\xe8")));
        // The order matters: a relay that closed at once on reading the close frame would lose the
        // receipt, and the sender could not tell whether its message had arrived.
        const auto receipt = sender.nextFrame(5000);
        QCOMPARE(receipt.opcode, 0x1);
        // Compared as text, so the order of the keys and the absence of spaces are checked too.
        QCOMPARE(QString::fromUtf8(receipt.payload),
                 QStringLiteral(R"({"type":"relay.delivered","id":"last-code"})"));
        const auto close = sender.nextFrame(5000);
        QCOMPARE(close.opcode, 0x8);
        QCOMPARE(closeCodeOf(close), 1000);
        QCOMPARE(jsonText(receiver.client->next()["id"]), "last-code");
    }

    void stoppingRelayClosesWithGoingAway() {
        // A relay of its own, since stopping the shared one would break the tests that follow.
        RelayProcess relay;
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto device = connectNewDevice(relay);
        QVERIFY(!device.uid.empty());
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
        QVERIFY(device.client->waitDisconnected());
        // 1001 tells a client that the server is going away, unlike the 1000 of an ordinary close.
        QCOMPARE(device.client->closeCode(), 1001);
    }

    void closeFromClientIsAnswered() {
        auto device = connectNewDevice(m_relay);
        QVERIFY(!device.uid.empty());
        RawWebSocket client;
        QVERIFY(openRegistered(client, m_relay));
        // The payload is code 1000 followed by a reason in text; the answer must carry the same
        // code.
        client.sendRaw(RawWebSocket::frame(0x8, QByteArray("\x03\xe8") + "bye"));
        // A message after the close frame is not acted on.
        client.sendText(sendFrame(device.uid, "after-close"));
        const auto close = client.nextFrame(5000);
        QCOMPARE(close.opcode, 0x8);
        QCOMPARE(closeCodeOf(close), 1000);
        QVERIFY(client.waitDisconnected(5000));
        // Asked only after the sender's connection has ended, so a message wrongly acted on would
        // have had time to arrive.
        QVERIFY(device.client->staysQuiet(300));
        // Polled, because the log entry may appear later than the client sees the disconnect.
        QVERIFY(QTest::qWaitFor(
            [this] { return m_relay.log().contains("\"reason\":\"closed by the client\""); }, 5000));
    }

private:
    RelayProcess m_relay;
};

QTEST_MAIN(RelayWebSocketTest)
#include "relay_websocket_test.moc"
