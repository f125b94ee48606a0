// The scanner screen's controller against the in-process TLS relay: delivering codes with the relay's
// acknowledgement, recording every attempt, remembering receivers, the refusals, message ids, the
// success notice, repeating from the history (under a failed attempt's own id), receivers' refusals of
// delivered codes, the camera's results, screens that close while waiting and two screens whose
// deliveries overlap.
#include "base/failure.h"
#include "features/sender/sent_code_refusals.h"
#include "sender_harness.h"
#include "sender_store_fixture.h"
#include "unit/connection/test_certificates.h"

#include <QSignalSpy>

namespace {
const int wait = 15000; // hang guard for QTRY_*, not a timing check

QString failureOf(QCoro::Task<void> task) {
    try {
        runSync(std::move(task));
    } catch (const std::exception& failure) {
        return displayTextOf(failure);
    }
    return QStringLiteral("delivered");
}

} // namespace

class ScannerControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<FakeRelay> m_relay;
    std::unique_ptr<SenderHarness> m_sender;
    const QString m_receiver = uidFor(QLatin1Char('R'));

    [[nodiscard]] QString payloadOf(int send) const {
        return fromStdString(m_sender->sends.at(send)["payload"]["qr_code"].get<std::string>());
    }

private Q_SLOTS:
    void initTestCase() {
        m_certificates = std::make_unique<TestCertificates>();
        QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->error()));
    }
    void init() {
        m_relay = std::make_unique<FakeRelay>(m_certificates->serverConfiguration());
        m_sender = std::make_unique<SenderHarness>(*m_relay, m_certificates->clientConfiguration());
    }
    void cleanup() {
        m_sender.reset();
        m_relay.reset();
    }

    void productionDurations() {
        Registry registry;
        QCOMPARE(*registry.read(deliverySuccessNoticeDurationProvider), Duration(std::chrono::seconds(2)));
    }

    void messageIdsFromTheClock() {
        const auto screen = m_sender->openScanner();
        QCOMPARE(screen->createMessageId(), QStringLiteral("scan-hg8vp1sreo-0"));
        QVERIFY(screen->createMessageId().endsWith(QStringLiteral("-1")));
        // Each screen counts from 0 again.
        QVERIFY(m_sender->openScanner()->createMessageId().endsWith(QStringLiteral("-0")));
    }

    void deliveredCodeIsRecordedAndItsReceiverRemembered() {
        QVERIFY(m_sender->connect());
        m_sender->selectReceiver(" " + m_receiver + " ");
        const auto screen = m_sender->openScanner();
        QCOMPARE(screen->historyPhase(), AsyncValuePhase::data);
        QCOMPARE(screen->historyCount(), 0);
        screen->setCode(QStringLiteral("  0104600000000001\x1d"
                                       "21ABC \n"));
        QSignalSpy states(screen.get(), &ScannerController::deliveryStateChanged);

        runSync(screen->send());
        QCOMPARE(compactJson(m_sender->sends.at(0)),
                 QStringLiteral(R"({"type":"relay.send","id":"scan-hg8vp1sreo-0","to":"%1",)"
                                R"("payload":{"qr_code":"0104600000000001\u001d21ABC"}})")
                     .arg(m_receiver));
        QCOMPARE(screen->code(), QString());
        QVERIFY(!screen->isSending());
        QVERIFY(screen->isSuccessVisible());
        QVERIFY(!screen->hasError());
        QCOMPARE(screen->messageCounter(), 1);

        const QString stored =
            m_sender->connection.preferences->getString("sender_sent_code_history_v1").value();
        QVERIFY2(!stored.contains(QStringLiteral("\"error\"")), qPrintable(stored));
        const QList<SentCodeHistoryEntry> history = m_sender->storedHistory();
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().status, SentCodeHistoryStatus::delivered);
        QCOMPARE(history.first().value, QStringLiteral("0104600000000001\x1d"
                                                       "21ABC"));
        QCOMPARE(history.first().targetUid, m_receiver);
        QCOMPARE(history.first().messageId, std::optional<QString>("scan-hg8vp1sreo-0"));
        QCOMPARE(m_sender->recentReceivers(), QStringList{m_receiver});
        // The screen's history card reads the new attempt.
        QCOMPARE(screen->historyCount(), 1);
        QCOMPARE(screen->history()->index(0, 0).data(SentCodeHistoryModel::CodeRole).toString(),
                 QStringLiteral("0104600000000001<GS>21ABC"));

        QTRY_VERIFY_WITH_TIMEOUT(!screen->isSuccessVisible(), wait); // the notice's (shortened) time
    }

    void failuresAreShownAndRecorded_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("text");
        QTest::newRow("not connected") << "connecting"
                                       << "WebSocket сейчас не авторизован";
        QTest::newRow("relay error") << "refuse"
                                     << "receiver_offline: Получатель не в сети";
        QTest::newRow("no acknowledgement")
            << "hold"
            << "Сервер не подтвердил доставку сообщения scan-hg8vp1sreo-0 вовремя";
    }
    void failuresAreShownAndRecorded() {
        QFETCH(QString, situation);
        QFETCH(QString, text);
        m_sender->connection.setDuration(deliveryAckTimeoutProvider, std::chrono::milliseconds(300));
        if (situation == "connecting")
            m_sender->connection.start();
        else
            QVERIFY(m_sender->connect());
        m_sender->answer = situation == "refuse" ? RelayAnswer::refuse : RelayAnswer::hold;
        m_sender->selectReceiver(m_receiver);
        const auto screen = m_sender->openScanner();
        screen->setCode(QStringLiteral(" 123 "));

        runSync(screen->send());
        QCOMPARE(screen->errorText(), text);
        QVERIFY(!screen->isSending());
        QVERIFY(!screen->isSuccessVisible());
        QCOMPARE(screen->code(), QStringLiteral(" 123 ")); // the field keeps its text
        const QList<SentCodeHistoryEntry> history = m_sender->storedHistory();
        QCOMPARE(history.size(), 1);
        QCOMPARE(describe(history.first()).section(QLatin1Char('|'), 3), "failed|" + text);
        QCOMPARE(history.first().messageId, std::optional<QString>("scan-hg8vp1sreo-0")); // kept for a retry
        QCOMPARE(screen->history()->index(0, 0).data(SentCodeHistoryModel::ErrorTextRole).toString(), text);
        QCOMPARE(m_sender->recentReceivers(), QStringList()); // a failure remembers no receiver
    }

    void refusalsSendAndRecordNothing_data() {
        QTest::addColumn<QString>("selection"); // "none" leaves the receiver unselected
        QTest::newRow("no receiver") << "none";
        QTest::newRow("receiver not a UID") << "receiver-1";
        QTest::newRow("blank receiver") << "   ";
    }
    void refusalsSendAndRecordNothing() {
        QFETCH(QString, selection);
        QVERIFY(m_sender->connect());
        if (selection != "none")
            m_sender->selectReceiver(selection);
        const auto screen = m_sender->openScanner();
        screen->setCode(QStringLiteral("123"));
        runSync(screen->send());
        QCOMPARE(screen->errorText(),
                 QStringLiteral("FormatException: Сначала выберите корректный UID получателя"));
        QCOMPARE(screen->messageCounter(), 0);
        QVERIFY(m_sender->sentIds.isEmpty());
        QVERIFY(m_sender->storedHistory().isEmpty());
        QVERIFY(!screen->isSending());
    }

    void emptyFieldIsRefusedByValidation() {
        QVERIFY(m_sender->connect());
        m_sender->selectReceiver(m_receiver);
        const auto screen = m_sender->openScanner();
        screen->setCode(QStringLiteral(" \n\t "));
        runSync(screen->send());
        QCOMPARE(screen->codeError(), QStringLiteral("Введите или отсканируйте код"));
        QVERIFY(!screen->hasError());
        QCOMPARE(screen->messageCounter(), 0);
        QVERIFY(m_sender->sentIds.isEmpty());
        screen->setCode(QStringLiteral("x"));
        QVERIFY(screen->validateCode());
        QCOMPARE(screen->codeError(), QString());
    }

    void busyScreenRefusesASecondDelivery() {
        QVERIFY(m_sender->connect());
        m_sender->answer = RelayAnswer::hold;
        m_sender->selectReceiver(m_receiver);
        const auto screen = m_sender->openScanner();
        auto first = screen->deliverCode(QStringLiteral("first"));
        QVERIFY(screen->isSending());
        QCOMPARE(failureOf(screen->deliverCode(QStringLiteral("second"))),
                 QStringLiteral("Bad state: Предыдущий код ещё отправляется"));
        // The send button and the repeat action do nothing while busy.
        screen->setCode(QStringLiteral("third"));
        runSync(screen->send());
        QCOMPARE(screen->messageCounter(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(m_sender->held.size(), 1, wait);
        m_sender->deliverHeld(0);
        runSync(std::move(first));
        QCOMPARE(m_sender->sentIds.size(), 1);
        const QList<SentCodeHistoryEntry> history = m_sender->storedHistory();
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().value, QStringLiteral("first"));
        QCOMPARE(screen->code(), QString()); // cleared by the first delivery
    }

    void idsCountEveryAttempt() {
        QVERIFY(m_sender->connect());
        const auto screen = m_sender->openScanner();
        QVERIFY(
            failureOf(screen->deliverCode(QStringLiteral("a"))).startsWith("FormatException")); // no receiver
        m_sender->selectReceiver(m_receiver);
        m_sender->answer = RelayAnswer::refuse;
        QVERIFY(failureOf(screen->deliverCode(QStringLiteral("a"))).startsWith("receiver_offline"));
        m_sender->answer = RelayAnswer::deliver;
        QCOMPARE(failureOf(screen->deliverCode(QStringLiteral("b"))), QStringLiteral("delivered"));
        QCOMPARE(m_sender->sentIds.size(), 2);
        QVERIFY(m_sender->sentIds.at(0).endsWith(QStringLiteral("-0")));
        QVERIFY(m_sender->sentIds.at(1).endsWith(QStringLiteral("-1")));
        QVERIFY(screen->createMessageId().endsWith(QStringLiteral("-2")));
    }

    void successNoticeRestartsWithTheNextDelivery() {
        QVERIFY(m_sender->connect());
        m_sender->selectReceiver(m_receiver);
        const auto screen = m_sender->openScanner();
        screen->setCode(QStringLiteral("a"));
        runSync(screen->send());
        QVERIFY(screen->isSuccessVisible());

        m_sender->answer = RelayAnswer::hold;
        screen->setCode(QStringLiteral("b"));
        auto second = screen->send();
        QVERIFY(!screen->isSuccessVisible()); // hidden at once
        QVERIFY(screen->isSending());
        QTRY_COMPARE_WITH_TIMEOUT(m_sender->held.size(), 1, wait);
        m_sender->deliverHeld(0);
        runSync(std::move(second));
        QVERIFY2(screen->isSuccessVisible(), qPrintable(screen->errorText()));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isSuccessVisible(), wait);
    }

    void repeatSendsTheStoredCodeToTheCurrentReceiver() {
        QVERIFY(m_sender->connect());
        runSync(m_sender->registry()
                    .read(sentCodeHistoryRepositoryProvider)
                    ->rememberAttempt(uidFor(QLatin1Char('A')), QStringLiteral(" old code "),
                                      SentCodeHistoryStatus::failed, QStringLiteral("earlier")));
        runSync(m_sender->registry()
                    .read(sentCodeHistoryRepositoryProvider)
                    ->rememberAttempt(uidFor(QLatin1Char('A')), QStringLiteral("newer"),
                                      SentCodeHistoryStatus::delivered, std::nullopt));
        m_sender->selectReceiver(m_receiver);
        m_sender->answer = RelayAnswer::hold;
        const auto screen = m_sender->openScanner();
        screen->setCode(QStringLiteral("typed"));
        QCOMPARE(screen->historyCount(), 2);
        SentCodeHistoryModel* rows = screen->history();

        screen->requestRepeat(1);
        QVERIFY(screen->isSending());
        QVERIFY(rows->index(1, 0).data(SentCodeHistoryModel::IsRepeatingRole).toBool());
        QVERIFY(!rows->index(0, 0).data(SentCodeHistoryModel::IsRepeatingRole).toBool());
        screen->requestRepeat(0); // busy: nothing happens
        QTRY_COMPARE_WITH_TIMEOUT(m_sender->held.size(), 1, wait);
        m_sender->deliverHeld(0);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isSending(), wait);

        QCOMPARE(m_sender->sentIds.size(), 1);
        QCOMPARE(payloadOf(0), QStringLiteral(" old code "));
        QCOMPARE(fromStdString(m_sender->sends.at(0)["to"].get<std::string>()), m_receiver);
        QCOMPARE(screen->code(), QStringLiteral("typed")); // a repeat leaves the field alone
        QVERIFY(screen->isSuccessVisible());
        QCOMPARE(rows->index(0, 0).data(SentCodeHistoryModel::CodeRole).toString(),
                 QStringLiteral(" old code "));
        for (int row = 0; row < rows->rowCount(); ++row)
            QVERIFY(!rows->index(row, 0).data(SentCodeHistoryModel::IsRepeatingRole).toBool());
        QCOMPARE(m_sender->storedHistory().first().targetUid, m_receiver);
        QCOMPARE(m_sender->storedHistory().first().error, std::nullopt);
    }

    void repeatReusesOnlyAFailedAttemptsIdToItsReceiver_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("storedId"); // empty: stored without an id
        QTest::addColumn<QChar>("rowReceiver");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("typed"); // the same code typed anew instead of repeated
        QTest::addColumn<bool>("reuses");
        const QString r = uidFor(QLatin1Char('R'));
        QTest::newRow("failed, its receiver") << "failed"
                                              << "id-old" << QChar('R') << r << false << true;
        QTest::newRow("failed, its receiver in capitals")
            << "failed"
            << "id-old" << QChar('R') << " " + r.toUpper() << false << true;
        QTest::newRow("delivered") << "delivered"
                                   << "id-old" << QChar('R') << r << false << false;
        QTest::newRow("failed, stored before ids") << "failed"
                                                   << "" << QChar('R') << r << false << false;
        QTest::newRow("failed, another receiver selected") << "failed"
                                                           << "id-old" << QChar('A') << r << false << false;
        QTest::newRow("failed, typed again") << "failed"
                                             << "id-old" << QChar('R') << r << true << false;
    }
    void repeatReusesOnlyAFailedAttemptsIdToItsReceiver() {
        QFETCH(QString, status);
        QFETCH(QString, storedId);
        QFETCH(QChar, rowReceiver);
        QFETCH(QString, selected);
        QFETCH(bool, typed);
        QFETCH(bool, reuses);
        QVERIFY(m_sender->connect());
        const bool failed = status == "failed";
        runSync(
            m_sender->registry()
                .read(sentCodeHistoryRepositoryProvider)
                ->rememberAttempt(uidFor(rowReceiver), QStringLiteral("code"),
                                  failed ? SentCodeHistoryStatus::failed : SentCodeHistoryStatus::delivered,
                                  failed ? std::optional<QString>("Сервер не подтвердил") : std::nullopt,
                                  storedId.isEmpty() ? std::nullopt : std::optional<QString>(storedId)));
        m_sender->selectReceiver(selected);
        const auto screen = m_sender->openScanner();
        if (typed) {
            screen->setCode(QStringLiteral("code"));
            runSync(screen->send());
        } else {
            runSync(screen->repeatHistoryEntry(screen->history()->at(0)));
        }
        QVERIFY(screen->isSuccessVisible());
        QCOMPARE(m_sender->sentIds.size(), 1);
        QCOMPARE(m_sender->sentIds.first() == QStringLiteral("id-old"), reuses);
        if (!reuses)
            QVERIFY(m_sender->sentIds.first().startsWith(QStringLiteral("scan-")) &&
                    m_sender->sentIds.first().endsWith(QStringLiteral("-0")));
        // Always to the receiver selected now, as the history card says.
        QCOMPARE(fromStdString(m_sender->sends.first()["to"].get<std::string>()), selected.trimmed());
        const SentCodeHistoryEntry stored = m_sender->storedHistory().first();
        QCOMPARE(stored.messageId, std::optional<QString>(m_sender->sentIds.first())); // the id it went under
        QCOMPARE(stored.status, SentCodeHistoryStatus::delivered);
        QCOMPARE(stored.targetUid, selected.trimmed());
    }

    void receiverRefusalAfterTheAcknowledgement() {
        QVERIFY(m_sender->connect());
        m_sender->selectReceiver(m_receiver);
        const auto screen = m_sender->openScanner();
        screen->setCode(QStringLiteral("refused"));
        m_sender->answer = RelayAnswer::deliverThenReceiverRefuses;
        runSync(screen->send());
        // The relay acknowledged; the refusal follows and replaces "Доставлено".
        QTRY_COMPARE_WITH_TIMEOUT(screen->errorText(), refusedByReceiverText, wait);
        QVERIFY(!screen->isSuccessVisible());
        QVERIFY(!screen->isSending());
        SentCodeHistoryModel* rows = screen->history();
        QCOMPARE(rows->at(0).status, SentCodeHistoryStatus::failed);
        QCOMPARE(rows->index(0, 0).data(SentCodeHistoryModel::ErrorTextRole).toString(),
                 refusedByReceiverText);
        const SentCodeHistoryEntry stored = m_sender->storedHistory().first();
        QCOMPARE(describe(stored).section(QLatin1Char('|'), 3), "failed|" + refusedByReceiverText);
        QCOMPARE(stored.messageId, std::optional<QString>(m_sender->sentIds.first()));
        QCOMPARE(stored.sentAt, rows->at(0).sentAt); // its time stays

        // A refusal of an earlier attempt changes its row only; the screen shows the latest attempt's.
        m_sender->answer = RelayAnswer::deliver;
        screen->setCode(QStringLiteral("first"));
        runSync(screen->send());
        screen->setCode(QStringLiteral("second"));
        runSync(screen->send());
        QVERIFY(screen->isSuccessVisible());
        m_sender->passOnMessage(m_receiver, SenderHarness::refusalOf(m_sender->sentIds.at(1)));
        QTRY_COMPARE_WITH_TIMEOUT(rows->at(1).status, SentCodeHistoryStatus::failed, wait);
        QCOMPARE(rows->at(1).value, QStringLiteral("first"));
        QCOMPARE(rows->at(0).status, SentCodeHistoryStatus::delivered);
        QVERIFY(!screen->hasError());
    }

    void receiverRefusalOvertakingTheAcknowledgement() {
        QVERIFY(m_sender->connect());
        m_sender->selectReceiver(m_receiver);
        m_sender->answer = RelayAnswer::receiverRefusesBeforeAck;
        const auto screen = m_sender->openScanner();
        screen->setCode(QStringLiteral("refused"));
        runSync(screen->send());
        QCOMPARE(screen->errorText(), refusedByReceiverText);
        QVERIFY(!screen->isSuccessVisible());
        QCOMPARE(screen->code(), QStringLiteral("refused")); // a failure keeps the field
        QTRY_VERIFY_WITH_TIMEOUT(!m_sender->storedHistory().isEmpty(), wait);
        const SentCodeHistoryEntry stored = m_sender->storedHistory().first();
        QCOMPARE(describe(stored).section(QLatin1Char('|'), 3), "failed|" + refusedByReceiverText);

        // The receiver's user allows the sender meanwhile: the retry under the same id is acknowledged and
        // not refused, and an old refusal does not speak for it.
        m_sender->answer = RelayAnswer::deliver;
        runSync(screen->repeatHistoryEntry(screen->history()->at(0)));
        QCOMPARE(m_sender->sentIds.size(), 2);
        QCOMPARE(m_sender->sentIds.at(1), m_sender->sentIds.at(0));
        QVERIFY(screen->isSuccessVisible());
        QVERIFY(!screen->hasError());
        QCOMPARE(m_sender->storedHistory().first().status, SentCodeHistoryStatus::delivered);
    }

    void malformedAndForeignRefusalsAreIgnored_data() {
        QTest::addColumn<QString>("from"); // a letter's UID; "receiver" for the attempt's own
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("marks");
        const QString id = QStringLiteral("id-1");
        QTest::newRow("well formed") << "receiver"
                                     << R"({"refused_message_id":"id-1","reason":"sender_not_allowed"})"
                                     << true;
        QTest::newRow("id only, blanks, extra members")
            << "receiver"
            << R"({"refused_message_id":" id-1 ","extra":[1]})" << true;
        QTest::newRow("the receiver in capitals") << "RECEIVER"
                                                  << R"({"refused_message_id":"id-1"})" << true;
        QTest::newRow("a stranger") << "S"
                                    << R"({"refused_message_id":"id-1"})" << false;
        QTest::newRow("id a number") << "receiver"
                                     << R"({"refused_message_id":1})" << false;
        QTest::newRow("id null") << "receiver"
                                 << R"({"refused_message_id":null})" << false;
        QTest::newRow("id empty") << "receiver"
                                  << R"({"refused_message_id":""})" << false;
        QTest::newRow("id blank") << "receiver"
                                  << R"({"refused_message_id":"   "})" << false;
        QTest::newRow("id of 129 characters")
            << "receiver" << QStringLiteral(R"({"refused_message_id":"%1"})").arg(QString(129, 'i')) << false;
        QTest::newRow("unknown id") << "receiver"
                                    << R"({"refused_message_id":"id-2"})" << false;
        QTest::newRow("a code") << "receiver"
                                << R"({"qr_code":"id-1"})" << false;
        QTest::newRow("an array") << "receiver"
                                  << R"([{"refused_message_id":"id-1"}])" << false;
        QTest::newRow("a text") << "receiver"
                                << R"("id-1")" << false;
        QTest::newRow("null") << "receiver"
                              << "null" << false;
    }
    void malformedAndForeignRefusalsAreIgnored() {
        QFETCH(QString, from);
        QFETCH(QString, payload);
        QFETCH(bool, marks);
        QVERIFY(m_sender->connect());
        // Made at start, as the application's scope does: no scanner screen is open.
        m_sender->registry().read(sentCodeRefusalsProvider);
        const auto history = m_sender->registry().read(sentCodeHistoryRepositoryProvider);
        runSync(history->rememberAttempt(m_receiver, QStringLiteral("sentinel"),
                                         SentCodeHistoryStatus::delivered, std::nullopt,
                                         QStringLiteral("id-s")));
        runSync(history->rememberAttempt(m_receiver, QStringLiteral("code"), SentCodeHistoryStatus::delivered,
                                         std::nullopt, QStringLiteral("id-1")));
        const QString sender = from == "receiver"   ? m_receiver
                               : from == "RECEIVER" ? m_receiver.toUpper()
                                                    : uidFor(from.at(0));

        m_sender->passOnMessage(sender, parseJson(payload));
        // Refusals are taken in order: once the sentinel's is in, the one before it was dealt with.
        m_sender->passOnMessage(m_receiver, SenderHarness::refusalOf(QStringLiteral("id-s")));
        QTRY_COMPARE_WITH_TIMEOUT(m_sender->storedHistory().at(1).status, SentCodeHistoryStatus::failed,
                                  wait);
        const SentCodeHistoryEntry code = m_sender->storedHistory().first();
        QCOMPARE(code.value, QStringLiteral("code"));
        QCOMPARE(describe(code).section(QLatin1Char('|'), 3),
                 marks ? "failed|" + refusedByReceiverText : QStringLiteral("delivered|-"));
    }

    void cameraResultGoesIntoTheField() {
        QVERIFY(m_sender->connect());
        const auto screen = m_sender->openScanner();
        runSync(screen->send()); // empty field: validation message
        QCOMPARE(screen->codeError(), QStringLiteral("Введите или отсканируйте код"));
        screen->setCode(QStringLiteral("kept"));
        runSync(screen->send());
        QVERIFY(screen->hasError()); // no receiver
        screen->applyCameraResult(false, QString());
        QCOMPARE(screen->code(), QStringLiteral("kept"));
        QVERIFY(screen->hasError());

        screen->applyCameraResult(true, QStringLiteral("4600000000001"));
        QCOMPARE(screen->code(), QStringLiteral("4600000000001"));
        QCOMPARE(screen->codeError(), QString());
        QVERIFY(!screen->hasError());
        QVERIFY(!screen->isSuccessVisible());
        QVERIFY(m_sender->sentIds.isEmpty()); // not sent until the user presses "Отправить"
    }

    void automaticSendingPassesTheOutcomeOn() {
        QVERIFY(m_sender->connect());
        m_sender->selectReceiver(m_receiver);
        const auto screen = m_sender->openScanner();
        screen->setCode(QStringLiteral("typed"));
        QCOMPARE(failureOf(screen->sendScannedCodeAutomatically(QStringLiteral("  seen  "))),
                 QStringLiteral("delivered"));
        QCOMPARE(payloadOf(0), QStringLiteral("seen"));
        QCOMPARE(screen->code(), QString());
        QVERIFY(!screen->isSuccessVisible()); // the camera page shows its own mark

        m_sender->answer = RelayAnswer::refuse;
        QCOMPARE(failureOf(screen->sendScannedCodeAutomatically(QStringLiteral("other"))),
                 QStringLiteral("receiver_offline: Получатель не в сети"));
        QVERIFY(!screen->hasError()); // shown on the camera page, not here
        QCOMPARE(m_sender->storedHistory().size(), 2);
    }

    void historyCardReadsAgainAfterAFailure() {
        const auto store = std::make_shared<SwitchableStore>();
        PlatformServices::registerService(QString::fromLatin1(ServiceName::preferences), store);
        const auto screen = m_sender->openScanner();
        QCOMPARE(screen->historyPhase(), AsyncValuePhase::failed);
        QSignalSpy changes(screen.get(), &ScannerController::historyChanged);
        screen->retryHistory();
        QCOMPARE(screen->historyPhase(), AsyncValuePhase::failed);
        store->failing = false;
        screen->retryHistory();
        QCOMPARE(screen->historyPhase(), AsyncValuePhase::data);
        QCOMPARE(screen->historyCount(), 0);
        QVERIFY(changes.count() >= 2);
    }

    void historyIsReadAfreshForEachScreen() {
        {
            const auto screen = m_sender->openScanner();
            QVERIFY(m_sender->registry().contains(sentCodeHistoryProvider));
        }
        // Nobody watches it any more: discarded, so the next screen reads the store again.
        QVERIFY(!m_sender->registry().contains(sentCodeHistoryProvider));
    }

    void closedScreenStillRecordsItsDelivery() {
        QVERIFY(m_sender->connect());
        m_sender->selectReceiver(m_receiver);
        m_sender->answer = RelayAnswer::hold;
        auto screen = m_sender->openScanner();
        screen->setCode(QStringLiteral("late"));
        screen->requestSend();
        QVERIFY(screen->isSending());
        QTRY_COMPARE_WITH_TIMEOUT(m_sender->held.size(), 1, wait);
        screen.reset(); // the user went back meanwhile
        QVERIFY(!m_sender->registry().contains(sentCodeHistoryProvider));

        m_sender->deliverHeld(0);
        QTRY_COMPARE_WITH_TIMEOUT(m_sender->recentReceivers(), QStringList{m_receiver}, wait);
        const QList<SentCodeHistoryEntry> history = m_sender->storedHistory();
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().status, SentCodeHistoryStatus::delivered);
    }

    void overlappingScreensLoseNoAttempt() {
        // A slow store widens the window in which the two deliveries' stored-list changes could cross.
        const auto slow = std::make_shared<SlowReadingStore>();
        PlatformServices::registerService(QString::fromLatin1(ServiceName::preferences), slow);
        m_sender->connection.setDuration(deliveryAckTimeoutProvider, std::chrono::seconds(5));
        QVERIFY(m_sender->connect());
        m_sender->selectReceiver(uidFor(QLatin1Char('A')));
        m_sender->answer = RelayAnswer::hold;

        auto closing = m_sender->openScanner();
        closing->setCode(QStringLiteral("from-closed-screen"));
        closing->requestSend();
        QTRY_COMPARE_WITH_TIMEOUT(m_sender->held.size(), 1, wait);
        closing.reset();

        m_sender->selectReceiver(uidFor(QLatin1Char('B')));
        const auto opened = m_sender->openScanner();
        opened->setCode(QStringLiteral("from-new-screen"));
        opened->requestSend();
        QTRY_COMPARE_WITH_TIMEOUT(m_sender->held.size(), 2, wait);
        QVERIFY(opened->createMessageId().endsWith(QStringLiteral("-1"))); // its own counter

        // The new screen's code is acknowledged first; the closed screen's while the first record reads.
        slow->pauseMs = 200;
        slow->duringNextRead = [this] { m_sender->deliverHeld(0); };
        m_sender->deliverHeld(1);
        QTRY_VERIFY_WITH_TIMEOUT(!opened->isSending(), wait);
        QTRY_COMPARE_WITH_TIMEOUT(m_sender->recentReceivers().size(), 2, wait);
        QTRY_COMPARE_WITH_TIMEOUT(m_sender->storedHistory().size(), 2, wait);
        QStringList values;
        for (const SentCodeHistoryEntry& entry : m_sender->storedHistory())
            values << entry.value;
        values.sort();
        QCOMPARE(values, QStringList({"from-closed-screen", "from-new-screen"}));
    }
};

QTEST_GUILESS_MAIN(ScannerControllerTest)
#include "tst_scanner_controller.moc"
