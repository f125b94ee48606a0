// The relay connection holder against an in-process TLS relay: registration and authentication, retries,
// reconnects, update blocks, sends with acknowledgement and dispose. Delays are shortened through the
// registry only.
#include "tst_connection_notifier.h"
#include "connection_harness.h"
#include "core/providers/connection_provider.h"
#include "core/service_host.h"
#include "support/run_sync.h"
#include "test_certificates.h"

#include <QTest>

namespace {
const int wait = 15000; // hang guard for QTRY_*, not a timing check
} // namespace

// A client configuration that accepts the relay's certificate. untrustedCertificateIsRefused()
// passes the default configuration instead, to see the handshake fail.
QSslConfiguration ConnectionNotifierTest::trusting() const {
    return m_certificates->clientConfiguration();
}

// Makes the relay answer each frame with an error that has no id, so registration or
// authentication fails every time. The two pointers are kept in the lambda and read later, so pass
// string literals or text that outlives the relay.
void ConnectionNotifierTest::refuseEverything(const char* code, const char* message) {
    m_relay->answer = [this, code, message](QWebSocket* socket, const Json&) {
        m_relay->sendText(socket,
                          {{"type", "relay.error"}, {"error", {{"code", code}, {"message", message}}}});
    };
}

// Runs once for the program; the same certificates then serve the relay of each test. If they
// cannot be made, Qt Test skips the test functions.
void ConnectionNotifierTest::initTestCase() {
    m_certificates = std::make_unique<TestCertificates>();
    QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->error()));
}

// Runs before each test function and each data row. A new relay starts without recorded frames,
// connections or a replaced answer, which is why tests can compare those with absolute numbers.
void ConnectionNotifierTest::init() {
    m_relay = std::make_unique<FakeRelay>(m_certificates->serverConfiguration());
}

// The harness is a local of the test function and has already been destroyed here, so the client
// side is gone before the relay it talked to.
void ConnectionNotifierTest::cleanup() {
    m_relay.reset();
}

void ConnectionNotifierTest::productionLimits() {
    // Tests shorten these through overrides; the application must keep the real ones.
    Registry registry;
    // No override is set on this registry, so each read yields the provider's own default.
    QCOMPARE(*registry.read(connectionRetryDelayProvider), Duration(3s));
    QCOMPARE(*registry.read(socketOpenTimeoutProvider), Duration(10s));
    QCOMPARE(*registry.read(firstAnswerTimeoutProvider), Duration(10s));
    QCOMPARE(*registry.read(deliveryAckTimeoutProvider), Duration(10s));
    QCOMPARE(*registry.read(cleanupStepTimeoutProvider), Duration(1s));
    QCOMPARE(*registry.read(reconnectPollIntervalProvider), Duration(10ms));
    QCOMPARE(*registry.read(clientPolicyRequestTimeoutProvider), Duration(10s));
}

// Two client lives against one relay. The first has no token and registers; the second starts with
// the token that was issued and authenticates. The inner block ends the first harness, and with it
// the connection, before the second one starts.
void ConnectionNotifierTest::registersThenAuthenticatesWithTheStoredToken() {
    {
        Harness first(*m_relay, trusting());
        ConnectionNotifier* notifier = first.start();
        QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::connected, wait);
        // A snapshot shows the phase and a number that counts attempts while connecting and goes
        // back to 0 once connected.
        QCOMPARE(first.snapshots, QStringList({"connecting 1", "connected 0"}));
        QCOMPARE(first.requestedUrls, QList<QUrl>{relaySocketUrl()});
        QCOMPARE(m_relay->requestedPaths, QStringList{"/api/v1/ws"});
        // The whole list is compared, so a second frame would fail the test too. Frames are
        // compared as text, which also fixes the order of their keys.
        QCOMPARE(
            m_relay->received,
            QStringList{
                R"({"type":"relay.register","client":{"platform":"linux","version":"1.2.3","build":7}})"});
        const ConnectionState& state = notifier->state();
        QCOMPARE(state.uid, QString::fromLatin1(FakeRelay::uid)); // letter case kept
        QCOMPARE(state.metadata, first.metadata);
        QCOMPARE(state.policy, clientPolicyFromJson(m_relay->policy));
        QVERIFY(!state.error);
        // The token is stored before the UID.
        QCOMPARE(first.log,
                 QStringList({"token.write token-1", QStringLiteral("prefs.set user_uid=") + FakeRelay::uid,
                              "prefs.remove address_token"}));
        // Teaches the relay the token it has just issued. Without this the second client would be
        // refused, as in refusedTokenRegistersAnew(). It has to happen inside the block, while the
        // first harness still exists.
        m_relay->knownTokens << first.tokens->token.value_or(QString());
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_relay->openSocketCount(), 0, wait); // dispose closed the socket

    Harness second(*m_relay, trusting());
    // The spaces are deliberate: the frame expected below carries the token trimmed.
    second.tokens->token = QStringLiteral(" token-1 ");
    ConnectionNotifier* notifier = second.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::connected, wait);
    QCOMPARE(m_relay->received.last(),
             QString::fromUtf8(R"({"type":"relay.authenticate","auth_token":"token-1",)"
                               R"("client":{"platform":"linux","version":"1.2.3","build":7}})"));
    // Authentication stores the UID again but not the token, so there is no token.write entry
    // here.
    QCOMPARE(second.log, QStringList({QStringLiteral("prefs.set user_uid=") + FakeRelay::uid,
                                      "prefs.remove address_token"}));
}

// A stored token made of white space counts as none, and the no-break space U+00A0 is white space
// as well. Sending it trimmed would mean authenticating with an empty token.
void ConnectionNotifierTest::blankTokenRegisters() {
    Harness harness(*m_relay, trusting());
    harness.tokens->token = QStringLiteral(" \t\u00a0");
    harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_relay->received.size(), 1, wait);
    QCOMPARE(typeOf(m_relay->received.first()), QStringLiteral("relay.register"));
}

// The harness client has build 7. In the first row the minimum of 1 is met and the status alone
// blocks; in the second the status is fine and the minimum of 8 blocks.
void ConnectionNotifierTest::versionPolicyBlocksWithoutSocket_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<qint64>("minimumBuild");
    QTest::newRow("update required") << "update_required" << qint64(1);
    QTest::newRow("build below minimum") << "supported" << qint64(8);
}

void ConnectionNotifierTest::versionPolicyBlocksWithoutSocket() {
    QFETCH(QString, status);
    QFETCH(qint64, minimumBuild);
    Harness harness(*m_relay, trusting());
    harness.httpPolicy = clientPolicyFromJson(policyObject(status, minimumBuild));
    ConnectionNotifier* notifier = harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::updateRequired, wait);
    QCOMPARE(harness.snapshots, QStringList({"connecting 1", "updateRequired 0"}));
    QCOMPARE(notifier->state().policy, harness.httpPolicy);
    QCOMPARE(notifier->state().metadata, harness.metadata);
    // The policy is checked before the socket is opened, so a blocked client never asks for a
    // connection.
    QVERIFY(harness.requestedUrls.isEmpty());
    notifier->retryNow(); // the block is final
    // Gives a wrongly started attempt time to show itself as a third snapshot or a second policy
    // request.
    QTest::qWait(200);
    QCOMPARE(harness.snapshots.size(), 2);
    QCOMPARE(harness.policyRequests, 1);
}

// The same block, but coming from the relay after the HTTP policy let the client through. The
// policy sent here says "supported" with minimum 5, which build 7 satisfies, so the message type
// by itself must be enough to block.
void ConnectionNotifierTest::relayUpdateRequiredClosesTheSocket() {
    m_relay->answer = [this](QWebSocket* socket, const Json&) {
        m_relay->sendText(
            socket, {{"type", "relay.update_required"}, {"client_policy", policyObject("supported", 5)}});
    };
    Harness harness(*m_relay, trusting());
    ConnectionNotifier* notifier = harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::updateRequired, wait);
    QCOMPARE(harness.snapshots, QStringList({"connecting 1", "updateRequired 0"}));
    QCOMPARE(notifier->state().policy->minimumBuild, 5); // the relay's policy, not the HTTP one
    // Polled, because the relay learns of the close some time after the client has changed its
    // phase.
    QTRY_COMPARE_WITH_TIMEOUT(m_relay->openSocketCount(), 0, wait);
}

// Follows one full cycle of attempts. The relay refuses the first frame each time, so an attempt
// gets as far as a policy request and an open socket before it fails.
void ConnectionNotifierTest::threeFailedAttempts() {
    refuseEverything("busy", "try later");
    Harness harness(*m_relay, trusting());
    harness.tokens->token = QStringLiteral("kept");
    ConnectionNotifier* notifier = harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::attemptsExhausted, wait);
    const QString reason = QStringLiteral("Не удалось подключиться к серверу: busy: try later");
    // After failures 1 and 2 the notifier waits and tries again; the third ends the cycle as
    // final, with no wait after it. The fraction in the brackets is the failed attempt out of the
    // three allowed.
    QCOMPARE(harness.snapshots,
             QStringList({"connecting 1", "waitingForAutomaticRetry 1 [" + reason + " 1/3 retry]",
                          "connecting 2", "waitingForAutomaticRetry 2 [" + reason + " 2/3 retry]",
                          "connecting 3", "attemptsExhausted 3 [" + reason + " 3/3 final]"}));
    // Each attempt asks for the policy anew, so a block that starts between two attempts is
    // noticed.
    QCOMPARE(harness.policyRequests, 3);
    QCOMPARE(m_relay->connectionCount, 3);
    QVERIFY(harness.log.isEmpty()); // only a refused token is forgotten
    QCOMPARE(harness.tokens->token, QStringLiteral("kept"));
    QTRY_COMPARE_WITH_TIMEOUT(m_relay->openSocketCount(), 0, wait);

    notifier->retryNow();
    // Six snapshots came from the first cycle, so the seventh, at index 6, is the first of the new
    // one. It counts from 1 again instead of going on with 4.
    QTRY_COMPARE_WITH_TIMEOUT(harness.snapshots.size(), 7, wait);
    QCOMPARE(harness.snapshots.at(6), QStringLiteral("connecting 1"));
}

// An automatic retry is already planned in this phase. A manual one on top of it would start a
// second attempt beside the first, so the call has to be ignored.
void ConnectionNotifierTest::retryNowWhileWaitingDoesNothing() {
    refuseEverything("busy", "try later");
    Harness harness(*m_relay, trusting());
    // Long enough that the calls below surely fall into the waiting phase, where a shorter delay
    // might already have passed.
    harness.setDuration(connectionRetryDelayProvider, 1s);
    ConnectionNotifier* notifier = harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::waitingForAutomaticRetry, wait);
    notifier->retryNow();
    QCOMPARE(harness.snapshots.size(), 2);
    // The next snapshot comes from the timer and carries number 2. A manual restart would have
    // begun again with "connecting 1".
    QTRY_COMPARE_WITH_TIMEOUT(harness.snapshots.size(), 3, wait);
    QCOMPARE(harness.snapshots.at(2), QStringLiteral("connecting 2"));
    QCOMPARE(harness.policyRequests, 2);
}

// The relay does not know the token "stale" and refuses it. That failure counts as attempt 1, the
// stored identity is dropped, and attempt 2 finds no token and registers.
void ConnectionNotifierTest::refusedTokenRegistersAnew() {
    Harness harness(*m_relay, trusting());
    harness.tokens->token = QStringLiteral("stale");
    harness.preferences->setString(QStringLiteral("address_token"), QStringLiteral("old"));
    // Storing the old value above goes through the same log, so it is cleared to leave just what
    // the notifier does.
    harness.log.clear();
    ConnectionNotifier* notifier = harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::connected, wait);
    QCOMPARE(harness.snapshots, QStringList({"connecting 1",
                                             "waitingForAutomaticRetry 1 [Не удалось подключиться к серверу: "
                                             "authentication_failed: unknown token 1/3 retry]",
                                             "connecting 2", "connected 0"}));
    QStringList types;
    for (const QString& frame : std::as_const(m_relay->received))
        types << typeOf(frame);
    QCOMPARE(types, QStringList({"relay.authenticate", "relay.register"}));
    // The first three entries are the clean-up after the refusal, the last three the new
    // registration. The token goes first when forgetting and is written first when storing, each
    // time before the UID.
    QCOMPARE(harness.log,
             QStringList({"token.delete", "prefs.remove user_uid", "prefs.remove address_token",
                          "token.write token-1", QStringLiteral("prefs.set user_uid=") + FakeRelay::uid,
                          "prefs.remove address_token"}));
    QCOMPARE(harness.tokens->token, QStringLiteral("token-1"));
}

// Each row names a relay behaviour that failedFirstAnswer() acts out and the reason that must
// follow the common prefix of the error text.
void ConnectionNotifierTest::failedFirstAnswer_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("reason");
    QTest::newRow("silent") << "silent"
                            << "Сервер не ответил на регистрацию или авторизацию вовремя";
    QTest::newRow("closes") << "close"
                            << "Сервер закрыл соединение до авторизации";
    QTest::newRow("no uid") << "no uid"
                            << "FormatException: Поле uid отсутствует или пустое";
    // The byte FF never occurs in UTF-8, so the frame is refused while it is being decoded, before
    // any JSON parsing.
    QTest::newRow("binary garbage") << "binary"
                                    << "FormatException: Некорректная последовательность UTF-8";
    // The frame has 1048577 characters, one more than 1 MiB.
    QTest::newRow("larger than 1 MiB") << "oversized"
                                       << "Сервер прислал сообщение больше 1 МиБ, соединение закрыто";
}

void ConnectionNotifierTest::failedFirstAnswer() {
    QFETCH(QString, behaviour);
    QFETCH(QString, reason);
    // "silent" matches no branch, so the relay receives the first frame and sends nothing; the
    // shortened first-answer timeout below then ends the attempt.
    m_relay->answer = [this, behaviour](QWebSocket* socket, const Json&) {
        if (behaviour == QLatin1String("close"))
            socket->close();
        else if (behaviour == QLatin1String("no uid"))
            m_relay->sendText(
                socket,
                {{"type", "relay.identity"}, {"auth_token", "t"}, {"client_policy", m_relay->policy}});
        else if (behaviour == QLatin1String("binary"))
            socket->sendBinaryMessage(QByteArray("{\"type\":\"\xff\"}"));
        else if (behaviour == QLatin1String("oversized"))
            socket->sendTextMessage(QString(1024 * 1024 + 1, QLatin1Char('x')));
    };
    Harness harness(*m_relay, trusting());
    harness.setDuration(firstAnswerTimeoutProvider, 300ms);
    // Keeps the notifier in the waiting phase for the rest of the test. With a short delay the
    // next attempt could open a new socket and the count at the end might not settle at 0.
    harness.setDuration(connectionRetryDelayProvider, 10s);
    ConnectionNotifier* notifier = harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::waitingForAutomaticRetry, wait);
    QCOMPARE(notifier->state().error->message(),
             QStringLiteral("Не удалось подключиться к серверу: ") + reason);
    QTRY_COMPARE_WITH_TIMEOUT(m_relay->openSocketCount(), 0, wait);
}

// The default configuration does not contain the test CA, so the TLS handshake fails. The failure
// is treated like any other attempt: it leads to a wait and a retry.
void ConnectionNotifierTest::untrustedCertificateIsRefused() {
    Harness harness(*m_relay, QSslConfiguration::defaultConfiguration());
    harness.setDuration(connectionRetryDelayProvider, 10s);
    ConnectionNotifier* notifier = harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::waitingForAutomaticRetry, wait);
    const QString message = notifier->state().error->message();
    // Just the prefix is compared, since the rest is the TLS library's own wording.
    QVERIFY2(message.startsWith(QStringLiteral("Не удалось подключиться к серверу: ")), qPrintable(message));
    // No frame may have left the client: a registration or a token must not go to a server whose
    // certificate was not accepted.
    QVERIFY(m_relay->received.isEmpty());
}

// Both steps come before the cycle of attempts: reading the app metadata and reading the stored
// token.
void ConnectionNotifierTest::failuresBeforeTheFirstAttempt_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("reason");
    QTest::newRow("metadata") << "metadata"
                              << "FormatException: Версия приложения не указана";
    QTest::newRow("token") << "token"
                           << "keyring locked";
}

void ConnectionNotifierTest::failuresBeforeTheFirstAttempt() {
    QFETCH(QString, failing);
    QFETCH(QString, reason);
    Harness harness(*m_relay, trusting());
    // An empty metadata value makes the harness's loader fail; the other branch makes the token
    // store throw on reading.
    if (failing == QLatin1String("metadata"))
        harness.metadata.reset();
    else
        harness.tokens->readFailure = QStringLiteral("keyring locked");
    ConnectionNotifier* notifier = harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::attemptsExhausted, wait);
    // One snapshot and no "connecting" before it. Such a failure goes straight to the final state
    // with 3/3 and with its own prefix about starting, so there is no automatic retry.
    QCOMPARE(harness.snapshots,
             QStringList{"attemptsExhausted 3 [Не удалось запустить подключение: " + reason + " 3/3 final]"});
    QCOMPARE(harness.policyRequests, 0);
    QVERIFY(harness.requestedUrls.isEmpty());
}

// Without a policy the harness lets the HTTP request fail. Unlike a metadata or token failure,
// this happens inside an attempt, so it is retried after the delay and carries the usual
// connection prefix.
void ConnectionNotifierTest::policyRequestFailureFailsTheAttempt() {
    Harness harness(*m_relay, trusting());
    harness.httpPolicy.reset();
    harness.setDuration(connectionRetryDelayProvider, 10s);
    ConnectionNotifier* notifier = harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::waitingForAutomaticRetry, wait);
    QCOMPARE(notifier->state().error->message(),
             QStringLiteral("Не удалось подключиться к серверу: Проверка версии завершилась с HTTP 500"));
    QVERIFY(harness.requestedUrls.isEmpty());
}

void ConnectionNotifierTest::dropCausesOneReconnect() {
    Harness harness(*m_relay, trusting());
    ConnectionNotifier* notifier = harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::connected, wait);
    // The reconnect sends the token stored during registration, so the relay has to know it by
    // then. Otherwise a refusal and a new registration would add snapshots.
    m_relay->knownTokens << QString::fromLatin1(FakeRelay::issuedToken);
    m_relay->latestSocket()->abort(); // the client sees an error and the end of the stream
    // Waits for the number of snapshots first. Right after the drop the phase may still read
    // connected, and waiting for the phase alone would succeed before the reconnect had begun.
    QTRY_COMPARE_WITH_TIMEOUT(harness.snapshots.size(), 4, wait);
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::connected, wait);
    QTest::qWait(300); // room for a second, wrong reconnect
    // A drop leads straight to a new cycle that counts from 1, with no waiting phase and no error
    // shown. The error and the end of the stream together must cause one reconnect, not two.
    QCOMPARE(harness.snapshots, QStringList({"connecting 1", "connected 0", "connecting 1", "connected 0"}));
    QCOMPARE(m_relay->connectionCount, 2);
    QCOMPARE(typeOf(m_relay->received.last()), QStringLiteral("relay.authenticate"));
}

// start() returns while the phase is still connecting, because the event loop has not run yet. A
// send at this point must fail by itself instead of waiting for the connection.
void ConnectionNotifierTest::sendWhileConnectingFailsAtOnce() {
    Harness harness(*m_relay, trusting());
    ConnectionNotifier* notifier = harness.start();
    QCOMPARE(notifier->state().phase, ConnectionPhase::connecting);
    const QString uid = QString::fromLatin1(FakeRelay::uid);
    try {
        (void)runSync(notifier->sendRelayMessageAndWait("m1", Json{{"qr_code", "x"}}, uid), 1s);
        QFAIL("the send should fail");
    } catch (const ConnectionException& failure) {
        QCOMPARE(failure.displayText(), QStringLiteral("WebSocket сейчас не авторизован"));
        QVERIFY(!failure.willRetry());
    }
    // A refused send must leave no listener behind, or each try while offline would add one.
    QCOMPARE(notifier->deliveryListenerCount(), 0);
    QCOMPARE(notifier->backendErrorListenerCount(), 0);
}

// The message id selects the relay's behaviour: m1 is delivered after two misleading frames, m2 is
// refused and m3 gets no answer.
void ConnectionNotifierTest::sendsAndAcknowledgements() {
    QStringList sends;
    m_relay->answer = [this, &sends](QWebSocket* socket, const Json& message) {
        // Everything but a send gets the normal answer. Without that the notifier would never
        // reach the connected phase.
        if (message.value("type", "") != "relay.send")
            return m_relay->answerNormally(socket, message);
        sends << compactJson(message);
        const std::string id = message.value("id", "");
        // The send has to ignore a confirmation for another id and an error without an id, then
        // accept its own id despite the spaces around it.
        if (id == "m1") {
            m_relay->sendText(socket, {{"type", "relay.delivered"}, {"id", "other"}});
            m_relay->sendText(socket,
                              {{"type", "relay.error"}, {"error", {{"code", "c"}, {"message", "no id"}}}});
            m_relay->sendText(socket, {{"type", "relay.delivered"}, {"id", " m1 "}});
        } else if (id == "m2") {
            m_relay->sendText(
                socket, {{"type", "relay.error"},
                         {"id", "m2"},
                         {"error", {{"code", "receiver_offline"}, {"message", "Получатель не в сети"}}}});
        }
    };
    Harness harness(*m_relay, trusting());
    // Bounds the wait for m3, the one message the relay leaves unanswered.
    harness.setDuration(deliveryAckTimeoutProvider, 300ms);
    ConnectionNotifier* notifier = harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::connected, wait);
    // Padded and in mixed letter case. The frame checked below has the spaces removed and the case
    // unchanged.
    const QString to = QStringLiteral(" 0A1B2C3D-4E5F-4a6b-8c7d-9E0F1A2B3C4D ");

    // Kept as a pending result instead of being awaited at once, so that the two listeners can be
    // counted while the send is in progress.
    auto pending = notifier->sendRelayMessageAndWait("m1", Json{{"qr_code", " code "}}, to);
    QCOMPARE(notifier->deliveryListenerCount(), 1);
    QCOMPARE(notifier->backendErrorListenerCount(), 1);
    QCOMPARE(runSync(std::move(pending)).id, QStringLiteral("m1"));
    // Trimming stops at the envelope: the payload's " code " goes out with its spaces.
    QCOMPARE(sends.first(),
             QString::fromUtf8(R"({"type":"relay.send","id":"m1","to":"0A1B2C3D-4E5F-4a6b-8c7d-)"
                               R"(9E0F1A2B3C4D","payload":{"qr_code":" code "}})"));

    // The same idea as a data row's expected text: the display text of the failure, or "delivered"
    // when the send succeeds.
    const auto failureOf = [&](const QString& id) {
        try {
            (void)runSync(notifier->sendRelayMessageAndWait(id, Json{{"qr_code", "x"}}, to));
        } catch (const std::exception& failure) {
            return displayTextOf(failure);
        }
        return QStringLiteral("delivered");
    };
    QCOMPARE(failureOf("m2"), QStringLiteral("receiver_offline: Получатель не в сети"));
    QCOMPARE(failureOf("m3"), QStringLiteral("Сервер не подтвердил доставку сообщения m3 вовремя"));
    // 129 characters, one above the limit. The id is checked before sending, so this fails without
    // an answer from the relay.
    QCOMPARE(failureOf(QString(129, QLatin1Char('x'))),
             QStringLiteral("FormatException: id должен содержать от 1 до 128 символов"));
    // Success, refusal, timeout and a bad id have all been tried by now, and each must have
    // removed its listeners.
    QCOMPARE(notifier->deliveryListenerCount(), 0);
    QCOMPARE(notifier->backendErrorListenerCount(), 0);
    // A failed send concerns that message alone and leaves the connection up.
    QCOMPARE(notifier->state().phase, ConnectionPhase::connected);
}

// After authentication a frame ends up in one of two signals: a valid message in messageReceived,
// anything unusable in backendErrorReceived. Both are connected before the phase is reached, so
// nothing sent later can be missed.
void ConnectionNotifierTest::laterMessagesGoToTheStreams() {
    Harness harness(*m_relay, trusting());
    ConnectionNotifier* notifier = harness.start();
    QList<RelayMessage> messages;
    QStringList errors;
    connect(notifier, &ConnectionNotifier::messageReceived, this,
            [&](const RelayMessage& m) { messages << m; });
    connect(notifier, &ConnectionNotifier::backendErrorReceived, this,
            [&](const RelayBackendError& e) { errors << e.displayText(); });
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::connected, wait);
    // The frames are written on the relay's raw socket, since its sendText() takes JSON and could
    // not send broken text.
    QWebSocket* socket = m_relay->latestSocket();
    socket->sendTextMessage("not json");
    socket->sendTextMessage(R"({"type":"relay.message","id":"m","from":"nobody","payload":{"qr_code":"1"}})");
    // A valid message in a binary frame is read like a text one. The letter outside ASCII shows
    // that its bytes are decoded as UTF-8.
    socket->sendBinaryMessage(QByteArray(R"({"type":"relay.message","id":"m9","from":")") + FakeRelay::uid +
                              R"(","payload":{"qr_code":"Я"}})");
    socket->sendTextMessage(R"({"type":"relay.ready"})");
    // Three of the four frames are bad. They arrive in the order they were sent, so the indexes
    // below match: not JSON, bad sender, unknown type.
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 3, wait);
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, wait);
    QCOMPARE(messages.first().id, QStringLiteral("m9"));
    QCOMPARE(compactJson(*messages.first().payload), QString::fromUtf8(R"({"qr_code":"Я"})"));
    // What follows the prefix is the JSON parser's description and is left unchecked.
    QVERIFY(errors.at(0).startsWith(QStringLiteral("invalid_server_message: FormatException: ")));
    QCOMPARE(errors.at(1),
             QStringLiteral("invalid_server_message: FormatException: from не является корректным UUID"));
    QCOMPARE(errors.at(2), QStringLiteral("unexpected_message: Неизвестный тип сообщения: relay.ready"));
    // Bad messages never end the connection.
    QCOMPARE(notifier->state().phase, ConnectionPhase::connected);
    QCOMPARE(m_relay->openSocketCount(), 1);
    // Still "connecting 1" and "connected 0": no reconnect was started in between.
    QCOMPARE(harness.snapshots.size(), 2);
}

// The retry is already planned when the provider is disposed, so dispose has to cancel it or make
// it harmless. The harness keeps the object alive, which lets the test watch for late changes.
void ConnectionNotifierTest::disposeWhileWaitingEndsTheCycle() {
    refuseEverything("busy", "try later");
    Harness harness(*m_relay, trusting());
    harness.setDuration(connectionRetryDelayProvider, 1s);
    ConnectionNotifier* notifier = harness.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifier->state().phase, ConnectionPhase::waitingForAutomaticRetry, wait);
    harness.registry.invalidate(connectionProvider); // the harness still holds the object
    // The retry was due after 1 s; 1.6 s leaves room for a late timer, so an unchanged snapshot
    // list really means that no attempt began.
    QTest::qWait(1600);                              // past the retry delay
    QCOMPARE(harness.snapshots.size(), 2);
    QCOMPARE(m_relay->connectionCount, 1);
    QCOMPARE(harness.policyRequests, 1);
    // A manual retry must not revive a disposed notifier either.
    notifier->retryNow();
    QTest::qWait(100);
    QCOMPARE(harness.snapshots.size(), 2);
}

// Builds main() around a QCoreApplication, whose event loop drives the sockets and timers without
// a display.
QTEST_GUILESS_MAIN(ConnectionNotifierTest)
