// The pieces the sender's screens stand on: the mutex that makes stored-list changes take turns, the
// asynchronous registry value and a screen's watch of it, the row-by-row list models, and the texts of
// a history row.
#include "app/async_value.h"
#include "base/async_mutex.h"
#include "base/failure.h"
#include "features/sender/recent_target_uids_model.h"
#include "features/sender/sent_code_history_model.h"
#include "sender_test_values.h"
#include "support/run_sync.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <ctime>

using namespace std::chrono_literals;

namespace {
// Loads of the test entries: each load waits for the test to settle it.
QList<OneShot<QStringList>>& pendingLoads() {
    static QList<OneShot<QStringList>> loads;
    return loads;
}
QCoro::Task<QStringList> waitForLoad() {
    OneShot<QStringList> load;
    pendingLoads() << load;
    co_return co_await load;
}
const Provider<AsyncValue<QStringList>> watchedValueProvider{
    QStringLiteral("watchedValueProvider"), [](ProviderRef& ref) {
        return AsyncValue<QStringList>::start(ref, waitForLoad, AsyncValueLifetime::whileWatched);
    }};
const Provider<AsyncValue<QStringList>> keptValueProvider{
    QStringLiteral("keptValueProvider"), [](ProviderRef& ref) {
        return AsyncValue<QStringList>::start(ref, waitForLoad, AsyncValueLifetime::wholeRun);
    }};

QString shown(const AsyncValueWatch<QStringList>& watch) {
    switch (watch.phase()) {
    case AsyncValuePhase::loading:
        return QStringLiteral("loading");
    case AsyncValuePhase::failed:
        return QStringLiteral("failed: ") + displayTextOf(watch.error());
    case AsyncValuePhase::data:
        break;
    }
    return QStringLiteral("data: ") + watch.value().value_or(QStringList()).join(QLatin1Char(','));
}

SentCodeHistoryEntry entry(const QString& value, qint64 micros = 0,
                           SentCodeHistoryStatus status = SentCodeHistoryStatus::delivered,
                           std::optional<QString> error = std::nullopt) {
    return {uidFor(QLatin1Char('A')), value, utcInstant(2026, 3, 5, 9, 7, 1, micros), status,
            std::move(error)};
}

QList<SentCodeHistoryEntry> entries(const QString& values) {
    QList<SentCodeHistoryEntry> list;
    for (const QString& value : values.split(QLatin1Char(','), Qt::SkipEmptyParts))
        list << entry(value);
    return list;
}

QStringList codesOf(const QAbstractItemModel& model) {
    QStringList codes;
    for (int row = 0; row < model.rowCount(); ++row)
        codes << model.index(row, 0).data(SentCodeHistoryModel::CodeRole).toString();
    return codes;
}

/// Every structural signal of a model, counted.
struct ModelSignals {
    explicit ModelSignals(QAbstractItemModel* model)
        : inserted(model, &QAbstractItemModel::rowsInserted)
        , removed(model, &QAbstractItemModel::rowsRemoved)
        , moved(model, &QAbstractItemModel::rowsMoved)
        , changed(model, &QAbstractItemModel::dataChanged)
        , reset(model, &QAbstractItemModel::modelReset)
        , layout(model, &QAbstractItemModel::layoutChanged) {}
    QString counts() const {
        return QStringLiteral("+%1 -%2 ~%3 *%4 reset %5")
            .arg(inserted.count())
            .arg(removed.count())
            .arg(moved.count())
            .arg(changed.count())
            .arg(reset.count() + layout.count());
    }
    QSignalSpy inserted, removed, moved, changed, reset, layout;
};
} // namespace

class SenderBuildingBlocksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { pendingLoads().clear(); }

    void mutexTakesTurnsInOrder() {
        AsyncMutex mutex;
        QStringList steps;
        const auto work = [](AsyncMutex* mutex, QStringList* steps, QString name,
                             bool fail) -> QCoro::Task<void> {
            const AsyncMutex::Lock lock = co_await mutex->lock();
            *steps << name + QStringLiteral(" in");
            co_await delayFor(10ms);
            *steps << name + QStringLiteral(" out");
            if (fail)
                throw StateFailure(QStringLiteral("broken"));
        };
        auto first = work(&mutex, &steps, QStringLiteral("a"), true);
        auto second = work(&mutex, &steps, QStringLiteral("b"), false);
        auto third = work(&mutex, &steps, QStringLiteral("c"), false);
        QCOMPARE(mutex.waiting(), 2);
        QVERIFY_THROWS_EXCEPTION(StateFailure, runSync(std::move(first)));
        runSync(std::move(second));
        runSync(std::move(third));
        // A failing holder releases the lock too.
        QCOMPARE(steps, QStringList({"a in", "a out", "b in", "b out", "c in", "c out"}));
        QVERIFY(!mutex.isLocked());
    }

    void watchKeepsThePreviousContentWhileReadingAgain() {
        Registry registry;
        QObject context;
        int changes = 0;
        AsyncValueWatch<QStringList> watch(registry, keptValueProvider, &context, [&] { ++changes; });
        QCOMPARE(shown(watch), QStringLiteral("loading"));
        QCOMPARE(pendingLoads().size(), 1);
        pendingLoads().at(0).complete({"one"});
        QTRY_COMPARE(shown(watch), QStringLiteral("data: one"));
        QVERIFY(!watch.isRefreshing());

        registry.invalidate(keptValueProvider);
        QCOMPARE(pendingLoads().size(), 2); // read again at once
        QCOMPARE(shown(watch), QStringLiteral("data: one"));
        QVERIFY(watch.isRefreshing());
        pendingLoads().at(1).fail(PlatformFailure(QStringLiteral("disk unavailable")));
        QTRY_COMPARE(shown(watch), QStringLiteral("failed: disk unavailable"));

        registry.invalidate(keptValueProvider);
        QCOMPARE(shown(watch), QStringLiteral("failed: disk unavailable")); // the retry button stays
        pendingLoads().at(2).complete({"two", "three"});
        QTRY_COMPARE(shown(watch), QStringLiteral("data: two,three"));

        // A load that finishes after its value was discarded changes nothing.
        registry.invalidate(keptValueProvider);
        registry.invalidate(keptValueProvider);
        pendingLoads().at(3).complete({"stale"});
        pendingLoads().at(4).complete({"fresh"});
        QTRY_COMPARE(shown(watch), QStringLiteral("data: fresh"));
        QTest::qWait(20);
        QCOMPARE(shown(watch), QStringLiteral("data: fresh"));
        QVERIFY(changes >= 6);
    }

    void lifetimeAfterTheLastWatch_data() {
        QTest::addColumn<bool>("wholeRun");
        QTest::newRow("while watched") << false;
        QTest::newRow("whole run") << true;
    }
    void lifetimeAfterTheLastWatch() {
        QFETCH(bool, wholeRun);
        const Provider<AsyncValue<QStringList>>& provider =
            wholeRun ? keptValueProvider : watchedValueProvider;
        Registry registry;
        QObject context;
        {
            AsyncValueWatch<QStringList> first(registry, provider, &context, [] {});
            AsyncValueWatch<QStringList> second(registry, provider, &context, [] {});
            QCOMPARE(pendingLoads().size(), 1); // one value for both
            pendingLoads().at(0).complete({"x"});
            QTRY_COMPARE(shown(second), QStringLiteral("data: x"));
        }
        QCOMPARE(registry.contains(provider), wholeRun);
        AsyncValueWatch<QStringList> again(registry, provider, &context, [] {});
        QCOMPARE(pendingLoads().size(), wholeRun ? 1 : 2); // a screen opened again reads afresh
    }

    void registryEndLeavesWatchesAlone() {
        QObject context;
        auto registry = std::make_unique<Registry>();
        AsyncValueWatch<QStringList> watch(*registry, watchedValueProvider, &context, [] {});
        pendingLoads().at(0).complete({"x"});
        QTRY_COMPARE(shown(watch), QStringLiteral("data: x"));
        registry.reset(); // disposes every entry; nothing is read again
        QCOMPARE(pendingLoads().size(), 1);
        QCOMPARE(shown(watch), QStringLiteral("data: x"));
    } // the watch ends after the registry without touching it

    void historyModelChangesRowByRow_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("signalCounts");
        QTest::newRow("first rows") << ""
                                    << "a,b"
                                    << "+2 -0 ~0 *0 reset 0";
        QTest::newRow("new code on top") << "b,c"
                                         << "a,b,c"
                                         << "+1 -0 ~0 *0 reset 0";
        QTest::newRow("code sent again") << "a,b,c"
                                         << "c,a,b"
                                         << "+0 -0 ~1 *0 reset 0";
        QTest::newRow("eleventh row falls off") << "b,c,d"
                                                << "a,b,c"
                                                << "+1 -1 ~0 *0 reset 0";
        QTest::newRow("nothing changed") << "a,b"
                                         << "a,b"
                                         << "+0 -0 ~0 *0 reset 0";
        QTest::newRow("all gone") << "a,b"
                                  << ""
                                  << "+0 -2 ~0 *0 reset 0";
    }
    void historyModelChangesRowByRow() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, signalCounts);
        SentCodeHistoryModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRows(entries(before));
        ModelSignals spies(&model);
        model.setRows(entries(after));
        QCOMPARE(codesOf(model), after.split(QLatin1Char(','), Qt::SkipEmptyParts));
        QCOMPARE(spies.counts(), signalCounts);
    }

    void historyModelReportsChangedRowsOnly() {
        SentCodeHistoryModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRows({entry("a", 1), entry("b", 2), entry("c", 3)});
        ModelSignals spies(&model);

        // The same code with a new outcome: one row changes.
        model.setRows({entry("a", 1), entry("b", 9, SentCodeHistoryStatus::failed, QStringLiteral("x")),
                       entry("c", 3)});
        QCOMPARE(spies.counts(), QStringLiteral("+0 -0 ~0 *1 reset 0"));
        QCOMPARE(spies.changed.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(spies.changed.first().at(1).toModelIndex().row(), 1);

        // The row being sent again, and back.
        model.setRepeatingSentAt(entry("c", 3).sentAt);
        QCOMPARE(spies.changed.size(), 2);
        QCOMPARE(spies.changed.last().at(0).toModelIndex().row(), 2);
        QVERIFY(model.index(2, 0).data(SentCodeHistoryModel::IsRepeatingRole).toBool());
        QVERIFY(!model.index(0, 0).data(SentCodeHistoryModel::IsRepeatingRole).toBool());
        model.setRepeatingSentAt(std::nullopt);
        QCOMPARE(spies.changed.size(), 3);
        QCOMPARE(spies.changed.last().at(0).toModelIndex().row(), 2);
        QVERIFY(!model.index(2, 0).data(SentCodeHistoryModel::IsRepeatingRole).toBool());
    }

    void historyRowRoles() {
        SentCodeHistoryModel model;
        model.setRows({entry(QStringLiteral("01\x1d"
                                            "21"),
                             0, SentCodeHistoryStatus::failed, QStringLiteral("boom"))});
        const QHash<int, QByteArray> names = model.roleNames();
        const auto role = [&](const char* name) { return model.index(0, 0).data(names.key(name)); };
        QCOMPARE(role("code").toString(), QStringLiteral("01<GS>21"));
        QCOMPARE(role("status").toInt(), int(SentCodeHistoryStatus::failed));
        QCOMPARE(role("dateText").toString(), QStringLiteral("05.03.2026 09:07:01"));
        QCOMPARE(role("hasError").toBool(), true);
        QCOMPARE(role("errorText").toString(), QStringLiteral("boom"));
        QCOMPARE(role("isRepeating").toBool(), false);
    }

    void recentModelChangesRowByRow() {
        RecentTargetUidsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        const QString a = uidFor(QLatin1Char('A')), b = uidFor(QLatin1Char('B')),
                      c = uidFor(QLatin1Char('C'));
        model.setRows({a});
        ModelSignals spies(&model);
        model.setRows({b, a});
        model.setRows({c, b});
        model.setRows({b, c});
        QCOMPARE(model.rows(), QStringList({b, c}));
        QCOMPARE(spies.counts(), QStringLiteral("+2 -1 ~1 *0 reset 0"));
        QCOMPARE(model.index(0, 0).data(RecentTargetUidsModel::UidRole).toString(), b);
        model.setRows({a, a}); // a damaged store may hold a receiver twice
        QCOMPARE(model.rows(), QStringList({a, a}));
        model.setRows({a});
        QCOMPARE(model.rows(), QStringList({a}));
    }

    void visibleCodeValue_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("visible");
        QTest::newRow("plain") << "4600000000001"
                               << "4600000000001";
        QTest::newRow("GS1 group separator") << QStringLiteral("0104600000000001\x1d"
                                                               "21ABC")
                                             << "0104600000000001<GS>21ABC";
        QTest::newRow("all of them") << QStringLiteral("\t\n\r\x1c\x1d\x1e\x1f")
                                     << "<TAB><LF><CR><FS><GS><RS><US>";
        QTest::newRow("others unchanged") << QStringLiteral("a\x01 b\x7f") << QStringLiteral("a\x01 b\x7f");
        QTest::newRow("Cyrillic") << "Код 1"
                                  << "Код 1";
    }
    void visibleCodeValue() {
        QFETCH(QString, value);
        QFETCH(QString, visible);
        QCOMPARE(::visibleCodeValue(value), visible);
    }

    void historyDateInLocalTime_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<int>("utcHour");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTC") << QByteArray("UTC") << 9 << "05.03.2026 09:07:01";
        QTest::newRow("UTC+3") << QByteArray("Europe/Moscow") << 6 << "05.03.2026 09:07:01";
        QTest::newRow("day before in UTC") << QByteArray("Asia/Vladivostok") << 23 << "06.03.2026 09:07:01";
    }
    void historyDateInLocalTime() {
        QFETCH(QByteArray, zone);
        QFETCH(int, utcHour);
        QFETCH(QString, text);
        const QByteArray previous = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        const Instant instant = utcInstant(2026, 3, 5, utcHour, 7, 1, 999999);
        const QString formatted = formatHistoryDate(instant);
        qputenv("TZ", previous);
        tzset();
        QCOMPARE(formatted, text);
    }
};

QTEST_GUILESS_MAIN(SenderBuildingBlocksTest)
#include "tst_sender_building_blocks.moc"
