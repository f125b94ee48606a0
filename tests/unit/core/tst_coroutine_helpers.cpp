// The guard that ends a coroutine whose object went away during a wait, the one sleep helper, and the
// enumeration names that stored values and QML rely on.
#include "base/enum_names.h"
#include "base/object_guard.h"
#include "base/timing.h"
#include "core/providers/connection_state.h"
#include "support/run_sync.h"

#include <QElapsedTimer>
#include <QTest>
#include <memory>

namespace {
/// Waits `wait`, then gives 7 or fails; meanwhile `during` may run (it destroys the owner in the tests).
QCoro::Task<int> answerAfter(Duration wait, bool fails) {
    co_await delayFor(wait);
    if (fails)
        throw StateFailure(QStringLiteral("answer failed"));
    co_return 7;
}

/// What a guarded coroutine did: "value 7", "failure Bad state: …" or "gone".
QCoro::Task<QString> guardedRun(QObject* owner, bool fails) {
    const ObjectGuard alive(owner);
    try {
        const int value = co_await alive(answerAfter(Duration{30}, fails));
        co_return QStringLiteral("value %1").arg(value);
    } catch (...) {
        try {
            std::rethrow_exception(failureUnlessGone());
        } catch (const ObjectGone&) {
            co_return QStringLiteral("gone");
        } catch (const Failure& failure) {
            co_return QStringLiteral("failure ") + failure.displayText();
        }
    }
}
} // namespace

class CoroutineHelpersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void guardedWait_data() {
        QTest::addColumn<bool>("destroyOwner");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("expected");
        QTest::newRow("owner alive, value") << false << false << "value 7";
        QTest::newRow("owner alive, failure passes") << false << true << "failure Bad state: answer failed";
        QTest::newRow("owner gone") << true << false << "gone";
        QTest::newRow("owner gone while the wait failed") << true << true << "gone";
    }
    void guardedWait() {
        QFETCH(bool, destroyOwner);
        QFETCH(bool, fails);
        QFETCH(QString, expected);
        auto owner = std::make_unique<QObject>();
        if (destroyOwner)
            QTimer::singleShot(5, [&owner] { owner.reset(); });
        QCOMPARE(runSync(guardedRun(owner.get(), fails)), expected);
    }

    void guardedVoidWaitEndsWhenTheOwnerIsGone() {
        auto owner = std::make_unique<QObject>();
        const ObjectGuard alive(owner.get());
        QTimer::singleShot(5, [&owner] { owner.reset(); });
        QVERIFY_THROWS_EXCEPTION(ObjectGone, runSync(alive(delayFor(Duration{30}))));
        QVERIFY(!alive);
    }

    void delayIsNeverShort() {
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer elapsed;
            elapsed.start();
            runSync(delayFor(Duration{40}));
            QVERIFY2(elapsed.elapsed() >= 40, QByteArray::number(elapsed.elapsed()));
        }
    }

    void storedNamesComeOnlyFromTheTable() {
        const EnumNames<ConnectionPhase> names{
            {ConnectionPhase::waitingForAutomaticRetry, "waitingForAutomaticRetry"},
            {ConnectionPhase::connected, "connected"}};
        QCOMPARE(names.nameOf(ConnectionPhase::Connected), QStringLiteral("connected"));
        QCOMPARE(names.valueNamed(u"waitingForAutomaticRetry"), ConnectionPhase::waitingForAutomaticRetry);
        // The keys QML reads are no names, and neither is another letter case.
        QVERIFY(!names.valueNamed(u"Connected"));
        QVERIFY(!names.valueNamed(u"CONNECTED"));
        QVERIFY(!names.valueNamed(u"connecting"));
        QCOMPARE(names.nameOf(ConnectionPhase::connecting), QString());
        QVERIFY(!names.contains(ConnectionPhase::connecting));
        QCOMPARE(names.values(),
                 (QList{ConnectionPhase::waitingForAutomaticRetry, ConnectionPhase::connected}));
    }
};

QTEST_GUILESS_MAIN(CoroutineHelpersTest)
#include "tst_coroutine_helpers.moc"
