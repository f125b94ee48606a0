// A receiver as a user meets it, through the real quill_relay over TLS: a source installation sends each
// code with `sendRelayMessageAndWait`, and the receiver's table and output show the result per mode —
// nothing, a paste into a window of another process under a private Xvfb, a POST to a local HTTP server,
// a failing output that stops nothing, hostile codes typed harmless into another program — and codes that
// arrive before the receiver screen is first opened.
#include "../unit/keyboard/paste_target.h"
#include "../unit/keyboard/xvfb_server.h"
#include "receiver_pair.h"
#include "serial_ports_libserialport.h"

#include <QGuiApplication>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <cstdio>

class ReceiverEndToEndTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { m_relay.stop(); }
    void noneModeAddsAReceivedRow();
    void keyboardModePastesIntoTheFocusedWindow_data();
    void keyboardModePastesIntoTheFocusedWindow();
    void nativeApiModePostsTheCode();
    void failedOutputShowsTheReasonAndTheNextCodeStillGoesOut();
    void codesSentBeforeTheScreenOpenedAreKept();
    void sameMessageSentTwiceIsOutputOnce();

private:
    TestRelay m_relay;
    QHttpServer m_http;
    quint16 m_httpPort = 0;
    QList<QByteArray> m_posted;
};

void ReceiverEndToEndTest::initTestCase() {
    QVERIFY(m_relay.start());
    // The serial library as the host registers it; only listed here, never written.
    PlatformServices::registerService(ServiceName::serialPorts, std::make_shared<LibSerialPorts>());
    m_http.route("/scan", QHttpServerRequest::Method::Post, [this](const QHttpServerRequest& request) {
        m_posted << request.body();
        if (request.body().contains(QByteArray("RkFJTA==").constData())) // "FAIL"
            return QHttpServerResponse("text/plain", "boom",
                                       QHttpServerResponse::StatusCode::InternalServerError);
        return QHttpServerResponse(QHttpServerResponse::StatusCode::NoContent);
    });
    m_httpPort = m_http.listen(QHostAddress::LocalHost);
    QVERIFY(m_httpPort != 0);
}

void ReceiverEndToEndTest::noneModeAddsAReceivedRow() {
    ReceiverPair pair(m_relay.port());
    QVERIFY(pair.connect());
    QVERIFY(pair.openScreen());
    pair.screen->selectMode(ReceiverOutputMode::none);
    const RelayDelivery delivered = pair.send(QStringLiteral("none-1"), QStringLiteral("4601234567893"));
    QCOMPARE(delivered.id, QStringLiteral("none-1"));
    QVERIFY(pair.rowReads(0, QStringLiteral("Принято")));
    QCOMPARE(pair.row(0, ReceivedCodesModel::QrCodeRole), QStringLiteral("4601234567893"));
    QCOMPARE(pair.row(0, ReceivedCodesModel::FromRole), pair.sender.uid());
    QCOMPARE(pair.row(0, ReceivedCodesModel::EntryIdRole), QStringLiteral("none-1"));
}

// An ordinary code, and what a sender who knows the receiver's UID can make arrive in another program's
// text field.
void ReceiverEndToEndTest::keyboardModePastesIntoTheFocusedWindow_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("detail");
    const auto removed = [](int count) {
        return QStringLiteral("Вставлено. Удалены управляющие символы: %1").arg(count);
    };
    QTest::newRow("ordinary code") << QStringLiteral("0104600000000000 Код 21ABC")
                                   << QStringLiteral("0104600000000000 Код 21ABC")
                                   << QStringLiteral("Вставлено");
    QTest::newRow("end of bracketed paste") << QStringLiteral("A\x1b[201~B") << "A[201~B" << removed(1);
    QTest::newRow("bell") << QStringLiteral("A\aB") << "AB" << removed(1);
    QTest::newRow("DEL") << QStringLiteral("A\x7f"
                                           "B")
                         << "AB" << removed(1);
    QTest::newRow("C1") << QStringLiteral("A\u009b31mB") << "A31mB" << removed(1);
    QTest::newRow("right-to-left override") << QStringLiteral("abc\u202Edef") << "abcdef" << removed(1);
    QTest::newRow("group separator keeps its rule") << QStringLiteral("01\x1d"
                                                                      "21")
                                                    << QStringLiteral("01\x1d"
                                                                      "21")
                                                    << QStringLiteral("Вставлено");
    // As long as the relay's 64 KiB frame lets through.
    QTest::newRow("60 000 characters")
        << QString(60000, u'7') << "" << QStringLiteral("Код длиннее 7089 символов");
}

void ReceiverEndToEndTest::keyboardModePastesIntoTheFocusedWindow() {
    QFETCH(QString, code);
    QFETCH(QString, typed);
    QFETCH(QString, detail);
    PasteTarget target(QStringLiteral(QUILL_PASTE_TARGET));
    QVERIFY(target.start());
    ReceiverPair pair(m_relay.port());
    QVERIFY(pair.connect());
    QVERIFY(pair.openScreen());
    pair.screen->selectMode(ReceiverOutputMode::keyboard);
    pair.send(QStringLiteral("h-1"), code);
    QVERIFY(pair.rowReads(0, typed.isEmpty() ? QStringLiteral("Ошибка") : QStringLiteral("Вставлено")));
    QCOMPARE(pair.row(0, ReceivedCodesModel::StatusDetailRole), detail);
    QCOMPARE(pair.row(0, ReceivedCodesModel::QrCodeRole), code);
    const auto state = target.state();
    QVERIFY(state);
    QCOMPARE(state->value(QStringLiteral("line")).toString(), typed);
}

void ReceiverEndToEndTest::nativeApiModePostsTheCode() {
    ReceiverPair pair(m_relay.port());
    QVERIFY(pair.connect());
    QVERIFY(pair.openScreen());
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort);
    runSync(pair.receiver.registry->read(receiverOutputProvider)->saveNativeApiEndpoint(endpoint));
    QCOMPARE(pair.screen->receiver()->state().nativeApiEndpoint(), endpoint + QStringLiteral("/scan"));
    pair.screen->selectMode(ReceiverOutputMode::nativeApi);
    m_posted.clear();
    pair.send(QStringLiteral("api-1"), QStringLiteral("ABC"));
    QVERIFY(pair.rowReads(0, QStringLiteral("Отправлено")));
    QCOMPARE(m_posted, QList<QByteArray>{R"({"data":"QUJD","encoding":"base64"})"});
}

void ReceiverEndToEndTest::failedOutputShowsTheReasonAndTheNextCodeStillGoesOut() {
    ReceiverPair pair(m_relay.port());
    QVERIFY(pair.connect());
    QVERIFY(pair.openScreen());
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1/scan").arg(m_httpPort);
    runSync(pair.receiver.registry->read(receiverOutputProvider)->saveNativeApiEndpoint(endpoint));
    pair.screen->selectMode(ReceiverOutputMode::nativeApi);
    m_posted.clear();
    pair.send(QStringLiteral("f-1"), QStringLiteral("FAIL"));
    QVERIFY(pair.rowReads(0, QStringLiteral("Ошибка")));
    const QString reason =
        QStringLiteral("Не удалось вывести QR-код: HttpException: HTTP 500: boom, uri = ") + endpoint;
    QCOMPARE(pair.row(0, ReceivedCodesModel::StatusDetailRole), reason);
    QCOMPARE(pair.screen->receiver()->state().lastErrorText(), reason);

    pair.send(QStringLiteral("f-2"), QStringLiteral("ABC"));
    QVERIFY(pair.rowReads(0, QStringLiteral("Отправлено")));
    QCOMPARE(pair.row(1, ReceivedCodesModel::StatusTextRole), QStringLiteral("Ошибка"));
    QCOMPARE(m_posted.size(), 2);
}

// The relay tells the source "delivered" as soon as the receiver's connection has the message, so the
// receiver must not drop codes that arrive before its screen was first opened.
void ReceiverEndToEndTest::codesSentBeforeTheScreenOpenedAreKept() {
    ReceiverPair pair(m_relay.port());
    QVERIFY(pair.connect());
    QCOMPARE(pair.send(QStringLiteral("early-1"), QStringLiteral("A")).id, QStringLiteral("early-1"));
    QCOMPARE(pair.send(QStringLiteral("early-2"), QStringLiteral("B")).id, QStringLiteral("early-2"));
    QTRY_COMPARE(pair.receiver.registry->read(relayMessageInboxProvider)->keptCount(), 2);
    QVERIFY(pair.openScreen());
    QCOMPARE(pair.rows().rowCount(), 2);
    QCOMPARE(pair.row(0, ReceivedCodesModel::QrCodeRole), QStringLiteral("B"));
    QCOMPARE(pair.row(0, ReceivedCodesModel::StatusTextRole), QStringLiteral("Принято"));
    QCOMPARE(pair.row(1, ReceivedCodesModel::QrCodeRole), QStringLiteral("A"));
    QCOMPARE(pair.row(1, ReceivedCodesModel::FromRole), pair.sender.uid());
}

// A sender that lost the acknowledgement sends the same message (same id) again: the relay acknowledges
// both, the 1C endpoint gets the code once. The same code under a new id is a second sending.
void ReceiverEndToEndTest::sameMessageSentTwiceIsOutputOnce() {
    ReceiverPair pair(m_relay.port());
    QVERIFY(pair.connect());
    QVERIFY(pair.openScreen());
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1/scan").arg(m_httpPort);
    runSync(pair.receiver.registry->read(receiverOutputProvider)->saveNativeApiEndpoint(endpoint));
    pair.screen->selectMode(ReceiverOutputMode::nativeApi);
    m_posted.clear();
    QCOMPARE(pair.send(QStringLiteral("once-1"), QStringLiteral("ABC")).id, QStringLiteral("once-1"));
    QVERIFY(pair.rowReads(0, QStringLiteral("Отправлено")));
    QCOMPARE(pair.send(QStringLiteral("once-1"), QStringLiteral("ABC")).id, QStringLiteral("once-1"));
    QVERIFY(QTest::qWaitFor(
        [&] { return pair.screen->receiver()->entries()->at(0).receivedAgainCount() == 1; }, 10000));
    QCOMPARE(pair.rows().rowCount(), 1);
    QCOMPARE(pair.row(0, ReceivedCodesModel::StatusDetailRole),
             QStringLiteral("Отправлено\nПолучено повторно: 1"));
    pair.send(QStringLiteral("once-2"), QStringLiteral("ABC"));
    QVERIFY(pair.rowReads(0, QStringLiteral("Отправлено")));
    QCOMPARE(pair.rows().rowCount(), 2);
    QCOMPARE(m_posted, (QList<QByteArray>{R"({"data":"QUJD","encoding":"base64"})",
                                          R"({"data":"QUJD","encoding":"base64"})"}));
}

int main(int argc, char** argv) {
    return runTestOnPrivateXvfb<ReceiverEndToEndTest>(argc, argv);
}

#include "tst_receiver_end_to_end.moc"
