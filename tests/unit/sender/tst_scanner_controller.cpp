// The scanner screen's controller against the in-process TLS relay: delivering codes with the relay's
// acknowledgement, recording every attempt, remembering receivers, the refusals, message ids, the
// success notice, repeating from the history, the camera's results, screens that close while waiting
// and two screens whose deliveries overlap.
#include "base/failure.h"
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
        QVERIFY(screen->isSuccessVisible());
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
