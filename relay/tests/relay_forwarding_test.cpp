// Forwarding "relay.send" between two installations through the real relay over TLS.
#include "relay_test_client.h"

#include <QTest>

namespace {

// Checks how one relay process answers "relay.send", using a sender and a receiver that stay
// connected across the cases. Each data row holds a raw frame and the outcome it must have: a
// forwarded message with an acknowledgement, or an error code with or without the id. The test
// sends the frame, reads both ends and in the failure cases follows with an ordinary delivery over
// the same connections. Frames are read in the order they arrive, so a case must read each one it
// causes, or the next case would get the leftover.
const std::string qrPayload = R"({"qr_code":"0104600439931256215Nq\u001d93abcd"})";

// The payload is placed as a JSON value and not as text, so a number, a string or an object can be
// passed alike.
Json sendMessage(const std::string& id, const std::string& to, const Json& payload) {
    return {{"type", "relay.send"}, {"id", id}, {"to", to}, {"payload", payload}};
}

std::string upper(std::string text) {
    for (auto& c : text) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

// Qt runs the test functions in the order they are declared, and newConnectionReplacesOld leaves
// m_receiver disconnected. Cases that need the receiver have to stand before it.
class RelayForwardingTest : public QObject {
    Q_OBJECT

private:
    // Declared before the devices and so destroyed after them: the clients are gone before the
    // relay object is.
    RelayProcess m_relay;
    ConnectedDevice m_sender;
    ConnectedDevice m_receiver;

    /// A message that must arrive, checked end to end, so each case also proves the connection survived.
    void expectDelivery(const std::string& id) {
        // Besides the delivery, this finds stray frames: had the step before caused a second
        // answer, it would be read here in place of the expected one. A failed check returns only
        // from this helper; the test is marked failed, but the caller goes on.
        m_sender.client->send(sendMessage(id, m_receiver.uid, Json::parse(qrPayload)));
        QCOMPARE(jsonText(m_receiver.client->next()["id"]), QString::fromStdString(id));
        // The id goes into the expected text without escaping, so callers must pass ids that JSON
        // writes unchanged, such as "after-offline".
        QCOMPARE(QString::fromStdString(m_sender.client->nextText().value_or("(nothing)")),
                 QString::fromStdString(R"({"type":"relay.delivered","id":")" + id + R"("})"));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_relay.start(), qPrintable(m_relay.errorText()));
        m_sender = connectNewDevice(m_relay);
        m_receiver = connectNewDevice(m_relay);
        QVERIFY(!m_sender.uid.empty() && !m_receiver.uid.empty());
    }

    // A relay that does not stop properly fails the run, with the end of its log as the message.
    void cleanupTestCase() { QVERIFY2(m_relay.stop(), m_relay.log().right(3000).constData()); }

    void deliversToOnlineReceiver_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("forwarded");
        QTest::addColumn<QString>("id");
        // Qt calls a data function after initTestCase, so both UIDs are already known here.
        const auto to = QString::fromStdString(m_receiver.uid);
        const auto from = QString::fromStdString(m_sender.uid);
        const auto payload = QString::fromStdString(qrPayload);
        const auto id128 = QString(128, 'x');
        QTest::newRow("code payload")
            << QStringLiteral(R"({"type":"relay.send","id":"m-1","to":"%1","payload":%2})").arg(to, payload)
            << QStringLiteral(R"({"type":"relay.message","id":"m-1","from":"%1","payload":%2})")
                   .arg(from, payload)
            << "m-1";
        // One arg call fills both places of %1, so the forged "from" is the receiver's own UID.
        // The message must carry the sender's instead.
        QTest::newRow("forged from is replaced")
            << QStringLiteral(
                   R"({"type":"relay.send","from":"%1","id":"m-2","to":"%1","payload":{"a":[1,2.5,null]}})")
                   .arg(to)
            << QStringLiteral(
                   R"({"type":"relay.message","id":"m-2","from":"%1","payload":{"a":[1,2.5,null]}})")
                   .arg(from)
            << "m-2";
        // A payload that was not sent stays absent from the message; it does not turn into null.
        QTest::newRow("no payload")
            << QStringLiteral(R"({"type":"relay.send","id":"m-3","to":"%1"})").arg(to)
            << QStringLiteral(R"({"type":"relay.message","id":"m-3","from":"%1"})").arg(from) << "m-3";
        // Spaces around both values are dropped and the UID is matched in either letter case. The
        // trimmed id "m-4" is also the one that the acknowledgement carries.
        QTest::newRow("receiver in upper case with spaces, id padded")
            << QStringLiteral(R"({"type":"relay.send","id":" m-4 ","to":" %1 ","payload":"x"})")
                   .arg(QString::fromStdString(upper(m_receiver.uid)))
            << QStringLiteral(R"({"type":"relay.message","id":"m-4","from":"%1","payload":"x"})").arg(from)
            << "m-4";
        // The longest id allowed; 129 characters are refused in badSendKeepsConnection.
        QTest::newRow("id of 128 characters")
            << QStringLiteral(R"({"type":"relay.send","id":"%1","to":"%2","payload":1})").arg(id128, to)
            << QStringLiteral(R"({"type":"relay.message","id":"%1","from":"%2","payload":1})")
                   .arg(id128, from)
            << id128;
        // Each of these letters takes two bytes in UTF-8, so the id is 256 bytes long and still
        // passes: the limit does not count bytes.
        QTest::newRow("id of 128 UTF-16 units with non-ASCII letters")
            << QStringLiteral(R"({"type":"relay.send","id":"%1","to":"%2","payload":1})")
                   .arg(QString(128, QChar(0x0416)), to)
            << QStringLiteral(R"({"type":"relay.message","id":"%1","from":"%2","payload":1})")
                   .arg(QString(128, QChar(0x0416)), from)
            << QString(128, QChar(0x0416));
    }

    void deliversToOnlineReceiver() {
        QFETCH(QString, frame);
        QFETCH(QString, forwarded);
        QFETCH(QString, id);
        m_sender.client->sendText(frame.toStdString());
        QCOMPARE(QString::fromStdString(m_receiver.client->nextText().value_or("(nothing)")), forwarded);
        const auto ack = m_sender.client->next();
        // The acknowledgement has these two members and no others, so nothing of the payload goes
        // back to the sender.
        QCOMPARE(memberNames(ack), "type,id");
        QCOMPARE(jsonText(ack["type"]), "relay.delivered");
        QCOMPARE(jsonText(ack["id"]), id);
    }

    void offlineReceiverGivesErrorWithId_data() {
        QTest::addColumn<bool>("registered");
        QTest::newRow("registered, disconnected") << true;
        QTest::newRow("never registered") << false;
    }

    void offlineReceiverGivesErrorWithId() {
        QFETCH(bool, registered);
        std::string target = "0f8fad5b-d9cb-469f-a165-70867728950e";
        if (registered) {
            auto gone = connectNewDevice(m_relay);
            QVERIFY(!gone.uid.empty());
            target = gone.uid;
            gone.client.reset();
            // The relay learns of the closed connection a little after reset() returns. Without
            // waiting for its log line, the code could still find the old session and not be
            // refused.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return m_relay.log().contains(QByteArray("\"session_closed\",\"uid\":\"") +
                                                  target.c_str());
                },
                10000));
        }
        m_sender.client->send(sendMessage("off-1", target, Json::parse(qrPayload)));
        const auto error = m_sender.client->next();
        QCOMPARE(memberNames(error), "type,error,id");
        QCOMPARE(jsonText(error["type"]), "relay.error");
        QCOMPARE(jsonText(error["error"]["code"]), "recipient_offline");
        QVERIFY(!error["error"]["message"].get<std::string>().empty());
        QCOMPARE(jsonText(error["id"]), "off-1");
        expectDelivery("after-offline");
    }

    void badSendKeepsConnection_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("id"); // empty: the error carries no id
        const auto to = QString::fromStdString(m_receiver.uid);
        // Wraps the members in a frame of the right type, so that a row spells out only the part
        // that is wrong.
        const auto send = [](const QString& members) { return R"({"type":"relay.send",)" + members + "}"; };
        QTest::newRow("id of 129 characters")
            << send(QStringLiteral(R"("id":"%1","to":"%2","payload":1)").arg(QString(129, 'x'), to))
            << "invalid_id"
            << "";
        // Only 65 characters, but each takes two UTF-16 units, which makes 130 and exceeds 128.
        // Together with the 128-letter row this shows the unit in which the limit is counted.
        QTest::newRow("id of 65 four-byte characters")
            << send(QStringLiteral(R"("id":"%1","to":"%2","payload":1)")
                        .arg(QString::fromUtf16(u"\U0001F600").repeated(65), to))
            << "invalid_id"
            << "";
        QTest::newRow("empty id") << send(QStringLiteral(R"("id":"","to":"%1")").arg(to)) << "invalid_id"
                                  << "";
        // Nothing is left of this id once its spaces are trimmed, so it counts as empty.
        QTest::newRow("blank id") << send(QStringLiteral(R"("id":"  ","to":"%1")").arg(to)) << "invalid_id"
                                  << "";
        QTest::newRow("numeric id") << send(QStringLiteral(R"("id":7,"to":"%1")").arg(to)) << "invalid_id"
                                    << "";
        // From here to "b-3" the id itself is valid, so the error must return it and the sender
        // can tell which send failed.
        QTest::newRow("missing to") << send(R"("id":"b-1","payload":1)") << "invalid_recipient"
                                    << "b-1";
        QTest::newRow("to not a UID")
            << send(R"("id":"b-2","to":"receiver","payload":1)") << "invalid_recipient"
            << "b-2";
        // The UID inside is the receiver's own, but the form with braces is not accepted.
        QTest::newRow("to with braces")
            << send(QStringLiteral(R"("id":"b-3","to":"{%1}","payload":1)").arg(to)) << "invalid_recipient"
            << "b-3";
        QTest::newRow("not json") << "relay.send please"
                                  << "invalid_json"
                                  << "";
        // chopped(1) removes the closing brace. The text still shows an id, but a frame that does
        // not parse gives none to return.
        QTest::newRow("truncated json") << send(R"("id":"b-4")").chopped(1) << "invalid_json"
                                        << "";
        // The brackets match and the id is valid, yet 100 nested arrays are treated like broken
        // JSON and the error carries no id.
        QTest::newRow("payload nested too deep")
            << send(QStringLiteral(R"("id":"b-5","to":"%1","payload":%2%3)")
                        .arg(to, QString(100, '['), QString(100, ']')))
            << "invalid_json"
            << "";
        // The id is well formed but does not come back, as the error for an unknown type carries
        // none.
        QTest::newRow("unknown type") << R"({"type":"relay.shout","id":"b-6"})"
                                      << "unknown_type"
                                      << "";
        // This is valid JSON but not an object, hence a code other than "invalid_json".
        QTest::newRow("number") << "42"
                                << "invalid_message"
                                << "";
    }

    void badSendKeepsConnection() {
        QFETCH(QString, frame);
        QFETCH(QString, code);
        QFETCH(QString, id);
        m_sender.client->sendText(frame.toStdString());
        const auto error = m_sender.client->next();
        QCOMPARE(jsonText(error["type"]), "relay.error");
        QCOMPARE(jsonText(error["error"]["code"]), code);
        QVERIFY(!error["error"]["message"].get<std::string>().empty());
        // Checks both directions: an expected id must be there, and an error that should have none
        // must not contain the member at all.
        QCOMPARE(error.contains("id"), !id.isEmpty());
        if (!id.isEmpty()) {
            QCOMPARE(jsonText(error["id"]), id);
        }
        // A refused frame must not reach the receiver in any form. The wait is short because it is
        // spent on each row.
        QVERIFY(m_receiver.client->staysQuiet(50));
        // The row's name becomes part of the id, so a failed delivery shows which bad frame came
        // before it.
        expectDelivery(std::string("after ") + QTest::currentDataTag());
    }

    void newConnectionReplacesOld() {
        RelayTestClient second;
        QVERIFY(second.open(m_relay));
        QCOMPARE(jsonText(second.authenticate(m_receiver.token)["type"]), "relay.ready");
        // The old connection must be closed before the next send, so that the code can only arrive
        // at the new one.
        QVERIFY(m_receiver.client->waitDisconnected());
        QCOMPARE(m_receiver.client->closeCode(), 4000);

        m_sender.client->send(sendMessage("to-second", m_receiver.uid, 1));
        // The message is addressed by UID alone, so it now reaches the second connection although
        // m_receiver still holds the first.
        QCOMPARE(jsonText(second.next()["id"]), "to-second");
        QCOMPARE(jsonText(m_sender.client->next()["type"]), "relay.delivered");
    }
};

// Provides a main with a QCoreApplication, which gives the test an event loop without needing a
// display.
QTEST_GUILESS_MAIN(RelayForwardingTest)
#include "relay_forwarding_test.moc"
