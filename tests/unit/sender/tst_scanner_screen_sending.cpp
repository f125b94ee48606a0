// The scanner screen's QML while a code is on its way through the in-process relay: the field, both
// buttons and the repeat buttons are disabled, the send button waits with a progress indicator, the row
// being sent again shows its own indicator, and "Доставлено" appears once the relay acknowledges; a
// receiver's later refusal replaces it with the refusal's text and turns the row to "Ошибка".
#include "app/app_scope.h"
#include "sender_harness.h"
#include "unit/connection/test_certificates.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

namespace {
const int wait = 15000; // hang guard for QTRY_*, not a timing check

/// Finds a QML object by name among QObject children and visual children alike.
QObject* find(QObject* root, const QString& name) {
    // A null root gives null instead of a crash, so lookups can be nested: searching inside a
    // history row that does not exist simply finds nothing.
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    // The visual children are added because items made by views and repeaters may hang only in the
    // visual tree. An item present in both lists is searched twice, which does not change the
    // result: the search goes depth first and stops at the first match.
    QObjectList next = root->children();
    if (auto* item = qobject_cast<QQuickItem*>(root))
        for (QQuickItem* child : item->childItems())
            next << child;
    for (QObject* child : next)
        if (QObject* found = find(child, name))
            return found;
    return nullptr;
}

// A missing object and a property that is false both give false. A negated call therefore proves
// something only where another check shows that the object exists.
bool flag(QObject* root, const QString& name, const char* property) {
    QObject* object = find(root, name);
    return object && object->property(property).toBool();
}
} // namespace

class ScannerScreenSendingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestCertificates> m_certificates;
    // The harness is built on the relay, so the relay is declared before it and, in the cleanup,
    // released after it.
    std::unique_ptr<FakeRelay> m_relay;
    std::unique_ptr<SenderHarness> m_sender;

private Q_SLOTS:
    // Runs once, so both tests below share one relay, one connection and one clock, and each test
    // sets the relay answer it needs.
    void initTestCase() {
        m_certificates = std::make_unique<TestCertificates>();
        QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->error()));
        m_relay = std::make_unique<FakeRelay>(m_certificates->serverConfiguration());
        m_sender = std::make_unique<SenderHarness>(*m_relay, m_certificates->clientConfiguration());
        QVERIFY(m_sender->connect());
        // The screens' registry shares the test's connection and clock.
        AppScope::setRegistryPreparation([this](Registry& registry) {
            registry.overrideWithValue(connectionProvider, m_sender->connection.holder);
            registry.overrideWith(clockProvider,
                                  [this](ProviderRef&) { return steppingClock(m_sender->now); });
        });
    }
    void cleanupTestCase() {
        // The preparation captures this object and reads the harness through it, so it is taken
        // away before the harness is released.
        AppScope::setRegistryPreparation({});
        m_sender.reset();
        m_relay.reset();
    }

    void disabledWhileSending() {
        // The two attempts are stored before the screen exists, "newer" last. The history lists
        // the newest first, so "newer" becomes historyRow0 and "older" historyRow1.
        for (const char* value : {"older", "newer"})
            runSync(m_sender->registry()
                        .read(sentCodeHistoryRepositoryProvider)
                        ->rememberAttempt(uidFor(QLatin1Char('A')), QString::fromLatin1(value),
                                          SentCodeHistoryStatus::delivered, std::nullopt));
        // The engine is declared first and thus destroyed last, after the component and the screen
        // that run on it.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Quillpost\nScannerScreen { width: 800; height: 1400 }",
                          QUrl());
        std::unique_ptr<QObject> screen(component.create());
        QVERIFY2(screen, qPrintable(component.errorString()));
        auto* controller =
            qobject_cast<ScannerController*>(find(screen.get(), QStringLiteral("scannerController")));
        QVERIFY(controller && controller->isAttached());
        AppScope::of(screen.get())->registry().read(targetUidProvider)->select(uidFor(QLatin1Char('R')));
        QCOMPARE(controller->historyCount(), 2);

        // Every call looks the objects up again, because rows can be added or moved between two
        // checks. No code has been entered when this is first expected to hold, so an empty field
        // does not disable the send button.
        const auto idle = [&] {
            return flag(screen.get(), "codeField", "enabled") &&
                   flag(screen.get(), "cameraButton", "enabled") &&
                   flag(screen.get(), "sendButton", "enabled") &&
                   flag(find(screen.get(), "historyRow0"), "repeatButton", "enabled") &&
                   flag(find(screen.get(), "historyRow1"), "repeatButton", "enabled");
        };
        // This is stricter than the negation of idle: a screen with just some of its controls
        // disabled satisfies neither. The objects' presence is shown by idle holding before and
        // after.
        const auto allDisabled = [&] {
            return !flag(screen.get(), "codeField", "enabled") &&
                   !flag(screen.get(), "cameraButton", "enabled") &&
                   !flag(screen.get(), "sendButton", "enabled") &&
                   !flag(find(screen.get(), "historyRow0"), "repeatButton", "enabled") &&
                   !flag(find(screen.get(), "historyRow1"), "repeatButton", "enabled");
        };
        QVERIFY(idle());
        QObject* sendButton = find(screen.get(), QStringLiteral("sendButton"));
        QCOMPARE(sendButton->property("text").toString(), QStringLiteral("Отправить"));

        // The relay keeps its acknowledgement back until deliverHeld, so the sending state lasts
        // as long as the checks below need it.
        m_sender->answer = RelayAnswer::hold;
        controller->setCode(QStringLiteral("typed"));
        controller->requestSend();
        // Checked without waiting: the controls must be disabled by the time requestSend returns,
        // or a second tap could start another send.
        QVERIFY(allDisabled());
        QCOMPARE(sendButton->property("text").toString(), QStringLiteral("Ждём подтверждение…"));
        QVERIFY(flag(screen.get(), "sendProgress", "visible"));
        QVERIFY(!flag(find(screen.get(), "historyRow0"), "repeatProgress", "visible"));
        // The message reaches the relay only while the event loop runs, hence the wait; it must be
        // in the held list before it can be acknowledged by its index.
        QTRY_COMPARE_WITH_TIMEOUT(m_sender->held.size(), 1, wait);
        m_sender->deliverHeld(0);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), wait);
        QCOMPARE(sendButton->property("text").toString(), QStringLiteral("Отправить"));
        QTRY_VERIFY_WITH_TIMEOUT(flag(screen.get(), "successNotice", "visible"), wait);
        QCOMPARE(find(screen.get(), "codeField")->property("text").toString(), QString());
        // "typed" was not in the history yet, so it adds a row to the two stored ones: typed,
        // newer, older.
        QCOMPARE(controller->historyCount(), 3);

        // Repeating the bottom row: its button shows the progress indicator, the others stay icons.
        controller->requestRepeat(2);
        QVERIFY(allDisabled());
        QVERIFY(flag(find(screen.get(), "historyRow2"), "repeatProgress", "visible"));
        QVERIFY(!flag(find(screen.get(), "historyRow0"), "repeatProgress", "visible"));
        // The notice of the first delivery may still be on its way out, so either hidden or
        // already partly transparent is accepted.
        QVERIFY(!flag(screen.get(), "successNotice", "visible") ||
                find(screen.get(), "successNotice")->property("opacity").toDouble() < 1.0); // fading out
        // An acknowledged message stays in the held list, so the repeat is the second element and
        // has index 1.
        QTRY_COMPARE_WITH_TIMEOUT(m_sender->held.size(), 2, wait);
        m_sender->deliverHeld(1);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), wait);
        for (const char* row : {"historyRow0", "historyRow1", "historyRow2"})
            QVERIFY(!flag(find(screen.get(), row), "repeatProgress", "visible"));
    }

    void receiverRefusalShowsUnderTheSendButton() {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Quillpost\nScannerScreen { width: 800; height: 1400 }",
                          QUrl());
        std::unique_ptr<QObject> screen(component.create());
        QVERIFY2(screen, qPrintable(component.errorString()));
        auto* controller =
            qobject_cast<ScannerController*>(find(screen.get(), QStringLiteral("scannerController")));
        QVERIFY(controller && controller->isAttached());
        AppScope::of(screen.get())->registry().read(targetUidProvider)->select(uidFor(QLatin1Char('R')));

        // The relay first acknowledges and the refusal comes afterwards, so the attempt passes
        // through the delivered state before it turns into an error.
        m_sender->answer = RelayAnswer::deliverThenReceiverRefuses;
        controller->setCode(QStringLiteral("refused code"));
        controller->requestSend();
        const QString refusal = QStringLiteral("Отклонено получателем: источник не входит в разрешённые");
        QTRY_VERIFY_WITH_TIMEOUT(flag(screen.get(), "errorText", "visible"), wait);
        QCOMPARE(find(screen.get(), "errorText")->property("text").toString(), refusal);
        // Waits because the notice may need some time to disappear after the error text has come
        // up.
        QTRY_VERIFY_WITH_TIMEOUT(!flag(screen.get(), "successNotice", "visible"), wait);
        QObject* row = find(screen.get(), QStringLiteral("historyRow0"));
        QVERIFY(row);
        QCOMPARE(find(row, "historyCode")->property("text").toString(), QStringLiteral("refused code"));
        // Only the beginning is compared; what follows the separator is left open, so the check
        // does not depend on it.
        QVERIFY(
            find(row, "historyStatus")->property("text").toString().startsWith(QStringLiteral("Ошибка · ")));
        QCOMPARE(find(row, "historyError")->property("text").toString(), refusal);
        // The harness outlives this test, so the plain answer is set again for whatever uses it
        // next.
        m_sender->answer = RelayAnswer::deliver;
    }
};

// Qt Quick items need a GUI application object, which this macro creates and the guiless variant
// does not.
QTEST_MAIN(ScannerScreenSendingTest)
#include "tst_scanner_screen_sending.moc"
