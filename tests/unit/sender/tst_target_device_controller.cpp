// The target screen's controller: the UID field filled from the selection, its validation texts,
// continuing with the trimmed UID, the recent receivers (hidden while loading, failed or empty) and the
// result of the receiver's QR page.
#include "app/router.h"
#include "base/failure.h"
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/target_device_controller.h"
#include "features/sender/target_uid_provider.h"
#include "platform/preferences_store.h"
#include "sender_test_values.h"
#include "support/run_sync.h"
#include "support/test_registry.h"

#include <QAbstractItemModelTester>
#include <QTest>

namespace {
// Tests use this key to go straight to the preferences store, past the repository. It has to match
// the key the repository uses: otherwise the seeded list would not show up, and the check that
// choosing stores nothing would pass whatever happened.
const QString recentKey = QStringLiteral("recent_target_uids");

// Overrides the list read alone, so the rest of the store keeps the in-memory behaviour.
class FailingListStore : public MemoryPreferencesStore {
public:
    std::optional<QStringList> getStringList(const QString&) override {
        throw PlatformFailure(QStringLiteral("disk unavailable"));
    }
};
} // namespace

class TargetDeviceControllerTest : public QObject {
    Q_OBJECT

    TestPlatform m_platform;
    // Replaced before each test. Controllers attach to it by reference, so tests keep them in
    // locals that are gone before the next init().
    std::unique_ptr<Registry> m_registry;

    // Each call gives a new controller on the same registry, like reopening the screen: the
    // selection lives in the registry and carries over, while typed text belongs to one
    // controller.
    std::unique_ptr<TargetDeviceController> openScreen() {
        auto controller = std::make_unique<TargetDeviceController>();
        controller->attachTo(*m_registry);
        return controller;
    }
    [[nodiscard]] QString location() { return m_registry->read(routerProvider)->location(); }
    [[nodiscard]] std::optional<QString> selection() { return m_registry->read(targetUidProvider)->state(); }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so a UID selected by one row
    // cannot leak into the next.
    void init() {
        m_platform = TestPlatform::install();
        m_registry = std::make_unique<Registry>();
    }

    void fieldStartsWithTheSelection() {
        QCOMPARE(openScreen()->uidText(), QString()); // first time in a run: empty
        // No controller is alive here, so the next one must pick the selection up while attaching.
        m_registry->read(targetUidProvider)->select(uidFor(QLatin1Char('A')));
        QCOMPARE(openScreen()->uidText(), uidFor(QLatin1Char('A')));
    }

    void continueValidatesFirst_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("selected"); // empty: stays on the screen
        const QString a = uidFor(QLatin1Char('A'));
        QTest::newRow("empty") << ""
                               << "Введите UID устройства-получателя"
                               << "";
        // Expects the empty-field text rather than the UUID one, so blanks are trimmed before the
        // emptiness check.
        QTest::newRow("blanks") << " \t "
                                << "Введите UID устройства-получателя"
                                << "";
        QTest::newRow("not a UUID") << "receiver-1"
                                    << "UID должен быть корректным UUID"
                                    << "";
        // QUuid's own text form has braces, so this row pins a stricter rule than what that class
        // can parse.
        QTest::newRow("braces") << "{" + a + "}"
                                << "UID должен быть корректным UUID"
                                << "";
        QTest::newRow("valid") << a << "" << a;
        QTest::newRow("surrounding blanks") << "  " + a + "\n"
                                            << "" << a;
        // Case is kept: the selected UID equals the typed text, not a lowercase form.
        QTest::newRow("capital letters") << a.toUpper() << "" << a.toUpper();
    }
    void continueValidatesFirst() {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(QString, selected);
        // A fresh router is at /start, so moving to /target first makes "stayed on the screen"
        // distinguishable from "never navigated".
        m_registry->read(routerProvider)->go(QStringLiteral("/target"));
        const auto screen = openScreen();
        screen->setUidText(typed);
        QCOMPARE(screen->uidError(), QString()); // never validated while typing
        screen->continueToScanner();
        QCOMPARE(screen->uidError(), error);
        QCOMPARE(location(), selected.isEmpty() ? QStringLiteral("/target") : QStringLiteral("/scanner"));
        // A rejected text must leave no selection at all, which is different from selecting an
        // empty string.
        QCOMPARE(selection(), selected.isEmpty() ? std::nullopt : std::optional<QString>(selected));
        QVERIFY(!m_platform.preferences->getStringList(recentKey)); // nothing stored by choosing
    }

    void recentReceiversSection() {
        const QString a = uidFor(QLatin1Char('A')), b = uidFor(QLatin1Char('B')),
                      c = uidFor(QLatin1Char('C'));
        // Stays open through the reload below, to show that an attached controller is updated and
        // not just a new one.
        const auto empty = openScreen();
        QVERIFY(!empty->showsRecentUids());

        m_platform.preferences->setStringList(recentKey, {b, a});
        m_registry->read(recentTargetUidsProvider)->reload();
        QVERIFY(empty->showsRecentUids()); // the open screen follows the read
        const auto screen = openScreen();
        // Checks the model's signals and row counts through the changes below and aborts on a
        // violation. Declared after the screen, it is destroyed before the model it watches.
        QAbstractItemModelTester tester(screen->recentUids(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        QVERIFY(screen->showsRecentUids());
        QCOMPARE(screen->recentUids()->rows(), QStringList({b, a}));

        // What a successful delivery does: the receiver is stored, and the list shows it at the top.
        runSync(m_registry->read(recentTargetUidsRepositoryProvider)->remember(c));
        m_registry->read(recentTargetUidsProvider)->showRememberedReceiver(*DeviceUid::parse(c));
        // Two receivers are kept: adding C to {B, A} gives {C, B}, and A, the oldest, drops out.
        QCOMPARE(screen->recentUids()->rows(), QStringList({c, b}));
        m_registry->read(recentTargetUidsProvider)->reload(); // and what a read of the store gives
        QCOMPARE(screen->recentUids()->rows(), QStringList({c, b}));

        // Pressing one fills the field, validates it and stays.
        screen->setUidText(QStringLiteral("x"));
        screen->continueToScanner();
        QCOMPARE(screen->uidError(), QStringLiteral("UID должен быть корректным UUID"));
        screen->selectRecentUid(b);
        QCOMPARE(screen->uidText(), b);
        QCOMPARE(screen->uidError(), QString());
        QCOMPARE(location(), QStringLiteral("/start"));
    }

    void failedRecentReceiversHideTheSection() {
        // Has to come before openScreen(), since attaching reads the recent list. It takes the
        // place of the in-memory store under the same service name.
        PlatformServices::registerService(QString::fromLatin1(ServiceName::preferences),
                                          std::make_shared<FailingListStore>());
        const auto screen = openScreen();
        QVERIFY(!screen->showsRecentUids());
        QCOMPARE(screen->recentUids()->rowCount(), 0);
    }

    void scannedQrCodeFillsTheField() {
        const auto screen = openScreen();
        screen->setUidText(QStringLiteral("typed"));
        screen->applyScannedUid(false, QString()); // closed without a code
        QCOMPARE(screen->uidText(), QStringLiteral("typed"));
        QCOMPARE(screen->uidError(), QString());

        // A scanned text is trimmed and validated at once, unlike typed text, and stays in the
        // field even when invalid so the user sees what was read.
        screen->applyScannedUid(true, QStringLiteral("  https://example.com/not-a-uid  "));
        QCOMPARE(screen->uidText(), QStringLiteral("https://example.com/not-a-uid"));
        QCOMPARE(screen->uidError(), QStringLiteral("UID должен быть корректным UUID"));

        screen->applyScannedUid(true, " " + uidFor(QLatin1Char('D')) + " ");
        QCOMPARE(screen->uidText(), uidFor(QLatin1Char('D')));
        QCOMPARE(screen->uidError(), QString());
        QCOMPARE(location(), QStringLiteral("/start")); // does not continue by itself
    }
};

QTEST_GUILESS_MAIN(TargetDeviceControllerTest)
#include "tst_target_device_controller.moc"
