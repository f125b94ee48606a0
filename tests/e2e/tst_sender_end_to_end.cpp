// The sender's scanner screen controller through a real quill_relay over TLS, with a second installation
// as the receiver: a typed code arrives and is recorded delivered, a receiver that is offline gets the
// relay's error recorded, and a stopped relay gets "WebSocket сейчас не авторизован" recorded.
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/scanner_controller.h"
#include "features/sender/sent_code_history_provider.h"
#include "features/sender/target_uid_provider.h"
#include "relay_fixture.h"
#include "support/run_sync.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

// Each slot builds its own installations with fresh in-memory tokens, so all they share is the
// relay and its port. Qt Test runs the slots in declaration order, and the last one takes that
// relay down, so a slot added after it depends on its closing restart().
class SenderEndToEndTest : public QObject {
    Q_OBJECT

    TestRelay m_relay;
    quint16 m_port = 0;

    // The target is selected in the installation's registry before the screen attaches, so no test
    // sets it on the screen. Callers declare the device before the screen, which means the screen
    // is destroyed first.
    static std::unique_ptr<ScannerController> openScanner(Installation& device, const QString& receiver) {
        device.registry->read(targetUidProvider)->select(receiver);
        auto screen = std::make_unique<ScannerController>();
        screen->attachTo(*device.registry);
        return screen;
    }
    // Blocks until the stored history is loaded. The tests take first() as the entry of the send
    // just made.
    static QList<SentCodeHistoryEntry> historyOf(Installation& device) {
        return runSync(device.registry->read(sentCodeHistoryRepositoryProvider)->loadAll());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_relay.start());
        m_port = m_relay.port();
    }
    void cleanupTestCase() { m_relay.stop(); }

    void typedCodeIsAcknowledgedAndRecordedDelivered() {
        Installation receiver(m_port, std::make_shared<MemoryTokenStorage>());
        Installation sender(m_port, std::make_shared<MemoryTokenStorage>());
        QTRY_COMPARE_WITH_TIMEOUT(receiver.phase(), QString("connected"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(sender.phase(), QString("connected"), 15000);
        QSignalSpy messages(&receiver.connection(), &ConnectionNotifier::messageReceived);

        const auto screen = openScanner(sender, receiver.uid());
        // The outer spaces must be gone from the payload checked below, while the group separator
        // inside must stay. The literal is split after \x1d because a hex escape would otherwise
        // swallow the digits 21.
        screen->setCode(QString::fromUtf8("  0104600000000001\x1d"
                                          "21Код  "));
        runSync(screen->send());
        QVERIFY2(!screen->hasError(), qPrintable(screen->errorText()));
        QVERIFY(screen->isSuccessVisible());
        QCOMPARE(screen->code(), QString());

        // send() finishes on the relay's acknowledgement, which can come before the receiver has
        // handled the message, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 5000);
        const auto message = messages.first().first().value<RelayMessage>();
        QCOMPARE(message.from, sender.uid());
        QVERIFY(message.id.startsWith(QStringLiteral("scan-")) && message.id.endsWith(QStringLiteral("-0")));
        QCOMPARE(compactJson(*message.payload),
                 QString::fromUtf8(R"({"qr_code":"0104600000000001\u001d21Код"})"));

        const QList<SentCodeHistoryEntry> history = historyOf(sender);
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().status, SentCodeHistoryStatus::delivered);
        QCOMPARE(history.first().error, std::nullopt);
        QCOMPARE(history.first().targetUid, receiver.uid());
        // An acknowledged send puts its target among the recent ones; the offline case below
        // checks that a failed send does not.
        QCOMPARE(runSync(sender.registry->read(recentTargetUidsRepositoryProvider)->load()),
                 QStringList{receiver.uid()});
    }

    void offlineReceiverGetsTheRelayErrorRecorded() {
        Installation sender(m_port, std::make_shared<MemoryTokenStorage>());
        QTRY_COMPARE_WITH_TIMEOUT(sender.phase(), QString("connected"), 15000);
        // A fresh random UUID is well formed, but no installation is connected under it.
        const QString nobody = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto screen = openScanner(sender, nobody);
        screen->setCode(QStringLiteral("offline-code"));
        runSync(screen->send());
        QCOMPARE(screen->errorText(), QStringLiteral("recipient_offline: Получатель не в сети"));
        const SentCodeHistoryEntry latest = historyOf(sender).first();
        QCOMPARE(latest.value, QStringLiteral("offline-code"));
        QCOMPARE(latest.status, SentCodeHistoryStatus::failed);
        QCOMPARE(latest.error, std::optional<QString>(screen->errorText()));
        QVERIFY(!runSync(sender.registry->read(recentTargetUidsRepositoryProvider)->load()).contains(nobody));
    }

    void stoppedRelayGetsNotAuthorizedRecorded() {
        Installation sender(m_port, std::make_shared<MemoryTokenStorage>());
        QTRY_COMPARE_WITH_TIMEOUT(sender.phase(), QString("connected"), 15000);
        const auto screen = openScanner(sender, QUuid::createUuid().toString(QUuid::WithoutBraces));
        m_relay.stop();
        // Sending before the sender has noticed the lost connection could fail in another way, so
        // the phase must leave "connected" first.
        QTRY_VERIFY_WITH_TIMEOUT(sender.phase() != QString("connected"), 10000);
        screen->setCode(QStringLiteral("while-down"));
        runSync(screen->send());
        QCOMPARE(screen->errorText(), QStringLiteral("WebSocket сейчас не авторизован"));
        const SentCodeHistoryEntry latest = historyOf(sender).first();
        QCOMPARE(latest.value, QStringLiteral("while-down"));
        QCOMPARE(latest.status, SentCodeHistoryStatus::failed);
        QCOMPARE(latest.error, std::optional<QString>("WebSocket сейчас не авторизован"));
        // The relay is shared, so it is brought back up before the slot ends.
        QVERIFY(m_relay.restart());
    }
};

QTEST_GUILESS_MAIN(SenderEndToEndTest)
#include "tst_sender_end_to_end.moc"
