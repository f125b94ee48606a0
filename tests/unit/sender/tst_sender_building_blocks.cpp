// The pieces the sender's screens stand on: the mutex that makes stored-list changes take turns, the
// holder of a list read from storage, the history and recent receivers changing row by row as the screen
// tells them of each change, and the texts of a history row.
#include "app/async_list.h"
#include "base/async_mutex.h"
#include "base/failure.h"
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/scanner_controller.h"
#include "features/sender/sent_code_history_provider.h"
#include "platform/preferences_store.h"
#include "sender_store_fixture.h"
#include "sender_test_values.h"
#include "support/run_sync.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <ctime>

using namespace std::chrono_literals;

namespace {
// Loads of the test list: each load waits for the test to settle it.
QList<OneShot<QStringList>>& pendingLoads() {
    // The list lives as long as the process and keeps the loads in the order they were started, so
    // a test settles its first read at index 0, the next at index 1 and so on.
    static QList<OneShot<QStringList>> loads;
    return loads;
}
QCoro::Task<QStringList> waitForLoad() {
    OneShot<QStringList> load;
    // The list gets a copy while the coroutine awaits its own object. Settling the copy resumes
    // the coroutine, so copies of a OneShot must share one state.
    pendingLoads() << load;
    co_return co_await load;
}

/// A list whose reads the test settles.
class TestList : public AsyncList {
public:
    // Reading starts in the constructor, so a new list is in the loading phase and already has a
    // pending load.
    TestList() { reload(); }
    // A QCoro task runs up to its first suspension when it is called, so the new load is in
    // pendingLoads as soon as this returns.
    void reload() { readInto(rows, waitForLoad()); }
    RecentTargetUidsModel rows;
};

// Puts phase and content into one text to compare, such as "data: two,three". The rows appear only
// in the data phase; a failure shows its display text instead.
QString shown(const TestList& list) {
    switch (list.phase()) {
    case AsyncValuePhase::loading:
        return QStringLiteral("loading");
    case AsyncValuePhase::failed:
        return QStringLiteral("failed: ") + displayTextOf(list.error());
    case AsyncValuePhase::data:
        break;
    }
    return QStringLiteral("data: ") + list.rows.rows().join(QLatin1Char(','));
}

// All entries share one receiver and one second; micros is what tells their send times apart where
// a test needs that. They carry no message id.
SentCodeHistoryEntry entry(const QString& value, qint64 micros = 0,
                           SentCodeHistoryStatus status = SentCodeHistoryStatus::delivered,
                           std::optional<QString> error = std::nullopt) {
    return {uidFor(QLatin1Char('A')), value, utcInstant(2026, 3, 5, 9, 7, 1, micros), status,
            std::move(error), std::nullopt};
}

/// The history holder over a store that holds these code values, newest first.
std::shared_ptr<SentCodeHistoryNotifier> historyOf(const QString& values) {
    Json stored = Json::array();
    // Empty parts are skipped, so an empty text stands for an empty history and not for one entry
    // with an empty code.
    for (const QString& value : values.split(QLatin1Char(','), Qt::SkipEmptyParts))
        stored.push_back(entry(value).toJson());
    auto store = std::make_shared<MemoryPreferencesStore>();
    // The store is filled before the holder is created, because the holder reads it on creation
    // and the callers expect the data phase straight away.
    store->setString(QStringLiteral("sender_sent_code_history_v1"), compactJson(stored));
    return std::make_shared<SentCodeHistoryNotifier>(std::make_shared<SentCodeHistoryRepository>(
        store, steppingClock(std::make_shared<Instant>(utcInstant(2026, 3, 5, 9, 7, 1)))));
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
    // Counts signals, not rows, so one signal covering three rows counts once. Layout changes are
    // added to the resets, as neither tells a view which single row changed. A row that moves and
    // changes reads "+0 -0 ~1 *1 reset 0".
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
    // The loads are shared by all tests of the process; without clearing them, index 0 would be a
    // load left by an earlier test.
    void init() { pendingLoads().clear(); }

    void mutexTakesTurnsInOrder() {
        AsyncMutex mutex;
        QStringList steps;
        // Everything the coroutine uses comes in as a parameter, since parameters are kept in the
        // coroutine frame while captures would stay in the lambda object.
        const auto work = [](AsyncMutex* mutex, QStringList* steps, QString name,
                             bool fail) -> QCoro::Task<void> {
            // The lock belongs to this local variable, so leaving the coroutine frees it for the
            // next in line, by a normal end as well as by the exception below.
            const AsyncMutex::Lock lock = co_await mutex->lock();
            *steps << name + QStringLiteral(" in");
            // Control returns to the event loop while the lock is held. If the mutex let another
            // task in, its "in" would appear between this task's "in" and "out".
            co_await delayFor(10ms);
            *steps << name + QStringLiteral(" out");
            if (fail)
                throw StateFailure(QStringLiteral("broken"));
        };
        // Each task starts running when it is called: a takes the lock at once, b and c queue
        // behind it, which gives the two waiting below.
        auto first = work(&mutex, &steps, QStringLiteral("a"), true);
        auto second = work(&mutex, &steps, QStringLiteral("b"), false);
        auto third = work(&mutex, &steps, QStringLiteral("c"), false);
        QCOMPARE(mutex.waiting(), 2);
        // The failure of a comes out of runSync here, while b still gets its turn afterwards.
        QVERIFY_THROWS_EXCEPTION(StateFailure, runSync(std::move(first)));
        runSync(std::move(second));
        runSync(std::move(third));
        // A failing holder releases the lock too.
        QCOMPARE(steps, QStringList({"a in", "a out", "b in", "b out", "c in", "c out"}));
        QVERIFY(!mutex.isLocked());
    }

    void listKeepsThePreviousContentWhileReadingAgain() {
        TestList list;
        // The spy is attached after construction, so the initial loading phase is not counted.
        QSignalSpy phases(&list, &AsyncList::phaseChanged);
        QCOMPARE(shown(list), QStringLiteral("loading"));
        QCOMPARE(pendingLoads().size(), 1);
        pendingLoads().at(0).complete({"one"});
        QTRY_COMPARE(shown(list), QStringLiteral("data: one"));
        QVERIFY(!list.isRefreshing());
        QVERIFY(list.isShowingData());

        list.reload();
        QCOMPARE(pendingLoads().size(), 2); // read again at once
        QCOMPARE(shown(list), QStringLiteral("data: one"));
        QVERIFY(list.isRefreshing());
        // While reading again the phase is still data, but the list does not count as showing data
        // until that read has ended.
        QVERIFY(!list.isShowingData());
        pendingLoads().at(1).fail(PlatformFailure(QStringLiteral("disk unavailable")));
        QTRY_COMPARE(shown(list), QStringLiteral("failed: disk unavailable"));

        list.reload();
        QCOMPARE(shown(list), QStringLiteral("failed: disk unavailable")); // the retry button stays
        pendingLoads().at(2).complete({"two", "three"});
        QTRY_COMPARE(shown(list), QStringLiteral("data: two,three"));

        // A read that ends after a newer one began changes nothing.
        list.reload();
        list.reload();
        // Loads 3 and 4 belong to the two reloads just made. The older one is settled first, so
        // its result arrives while the newer read is still open and must be dropped.
        pendingLoads().at(3).complete({"stale"});
        pendingLoads().at(4).complete({"fresh"});
        QTRY_COMPARE(shown(list), QStringLiteral("data: fresh"));
        // Gives the event loop time in which a late "stale" could still overwrite the rows; the
        // comparison above would not notice that.
        QTest::qWait(20);
        QCOMPARE(shown(list), QStringLiteral("data: fresh"));
        // Equals the number of reads that took effect: "one", the failure, "two,three" and
        // "fresh". Starting a reload over existing content and the stale result add nothing.
        QCOMPARE(phases.count(), 4);
    }

    void readEndingAfterTheListIsGoneChangesNothing() {
        auto list = std::make_unique<TestList>();
        list.reset();
        // The copy in pendingLoads outlives the list, so the waiting read still resumes here.
        // There is nothing left to compare: the test passes if the resumed read does not touch the
        // destroyed list.
        pendingLoads().at(0).complete({"late"});
        QTest::qWait(20);
    }

    void screenOutlivingItsRegistryLeavesItAlone() {
        auto registry = std::make_unique<Registry>();
        registry->overrideWithValue(
            sentCodeHistoryRepositoryProvider,
            std::make_shared<SentCodeHistoryRepository>(std::make_shared<MemoryPreferencesStore>(),
                                                        steppingClock(std::make_shared<Instant>())));
        auto screen = std::make_unique<ScannerController>();
        screen->attachTo(*registry);
        // The history is loaded right after attaching, so the registry is taken away from a screen
        // that is already using its entries.
        QCOMPARE(screen->historyPhase(), AsyncValuePhase::data);
        registry.reset(); // disposes every entry
        screen.reset();   // and the screen does not touch the registry afterwards
    }

    void historyChangesRowByRow_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("signalCounts");
        QTest::newRow("first row") << ""
                                   << "a"
                                   << "a"
                                   << "+1 -0 ~0 *0 reset 0";
        QTest::newRow("new code on top") << "b,c"
                                         << "a"
                                         << "a,b,c"
                                         << "+1 -0 ~0 *0 reset 0";
        // "c" stands in row 2 and goes to row 0, which is one move, and its new status, time and
        // error are one data change. A removal with an insertion would make a view rebuild the
        // row.
        QTest::newRow("code sent again") << "a,b,c"
                                         << "c"
                                         << "c,a,b"
                                         << "+0 -0 ~1 *1 reset 0";
        // The code is already in row 0, so there is nothing to move and just its content changes.
        QTest::newRow("the top code again") << "a,b"
                                            << "a"
                                            << "a,b"
                                            << "+0 -0 ~0 *1 reset 0";
        // Ten rows are the most that are shown: "a" comes in on top and "k", the oldest, is
        // removed.
        QTest::newRow("eleventh row falls off") << "b,c,d,e,f,g,h,i,j,k"
                                                << "a"
                                                << "a,b,c,d,e,f,g,h,i,j"
                                                << "+1 -1 ~0 *0 reset 0";
    }
    void historyChangesRowByRow() {
        QFETCH(QString, before);
        QFETCH(QString, recorded);
        QFETCH(QString, after);
        QFETCH(QString, signalCounts);
        const auto history = historyOf(before);
        QCOMPARE(history->phase(), AsyncValuePhase::data);
        SentCodeHistoryModel& model = *history->entries();
        // Checks the model's own consistency on every signal it sends and aborts the test when,
        // for instance, a row count does not fit the announced insertion.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        ModelSignals spies(&model);
        // The attempt differs from the stored entries in time, status and error, so an existing
        // row has something to change and the error text shows that row 0 holds the new attempt.
        history->showRecordedAttempt(entry(recorded, 5, SentCodeHistoryStatus::failed, QStringLiteral("x")));
        QCOMPARE(codesOf(model), after.split(QLatin1Char(','), Qt::SkipEmptyParts));
        QCOMPARE(spies.counts(), signalCounts);
        QCOMPARE(model.index(0, 0).data(SentCodeHistoryModel::ErrorTextRole).toString(), QStringLiteral("x"));
    }

    void historyThatCouldNotBeReadIsReadAgain() {
        auto store = std::make_shared<SwitchableStore>();
        SentCodeHistoryNotifier history(std::make_shared<SentCodeHistoryRepository>(
            store, steppingClock(std::make_shared<Instant>(utcInstant(2026, 3, 5, 9, 7, 1)))));
        // The store begins in its failing state, so the read made on creation fails and leaves no
        // rows to change.
        QCOMPARE(history.phase(), AsyncValuePhase::failed);
        store->failing = false;
        store->setString(QStringLiteral("sender_sent_code_history_v1"),
                         compactJson(Json::array({entry("b").toJson(), entry("a").toJson()})));
        // What the screen recorded meanwhile: the rows come from a whole read of the store.
        history.showRecordedAttempt(entry("b"));
        QCOMPARE(history.phase(), AsyncValuePhase::data);
        // Only "b" was handed to the holder; "a" can come from nowhere but the store, which proves
        // the whole read.
        QCOMPARE(codesOf(*history.entries()), QStringList({"b", "a"}));
    }

    void historyMarksTheRowBeingSentAgain() {
        SentCodeHistoryModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The three send times differ by a microsecond each, because the row being sent again is
        // found by its time and not by its position.
        model.assign({entry("a", 1), entry("b", 2), entry("c", 3)});
        ModelSignals spies(&model);
        model.setRepeatingSentAt(entry("c", 3).sentAt);
        QCOMPARE(spies.changed.size(), 1);
        QCOMPARE(spies.changed.last().at(0).toModelIndex().row(), 2);
        QVERIFY(model.index(2, 0).data(SentCodeHistoryModel::IsRepeatingRole).toBool());
        QVERIFY(!model.index(0, 0).data(SentCodeHistoryModel::IsRepeatingRole).toBool());
        // Clearing the mark must report the row that carried it, otherwise its progress indicator
        // would stay on the screen.
        model.setRepeatingSentAt(std::nullopt);
        QCOMPARE(spies.changed.size(), 2);
        QCOMPARE(spies.changed.last().at(0).toModelIndex().row(), 2);
        QVERIFY(!model.index(2, 0).data(SentCodeHistoryModel::IsRepeatingRole).toBool());
    }

    void historyRowRoles() {
        SentCodeHistoryModel model;
        // The literal is split after the control character because a hex escape takes in every hex
        // digit that follows; unsplit, the digits 21 would become part of it.
        model.insert(0, entry(QStringLiteral("01\x1d"
                                             "21"),
                              0, SentCodeHistoryStatus::failed, QStringLiteral("boom")));
        const QHash<int, QByteArray> names = model.roleNames();
        // Goes from the role's name to its number, as QML knows roles by name. Renaming a role
        // breaks the delegates, and this test with them.
        const auto role = [&](const char* name) { return model.index(0, 0).data(names.key(name)); };
        QCOMPARE(role("code").toString(), QStringLiteral("01<GS>21"));
        QCOMPARE(role("status").value<SentCodeHistoryStatus>(), SentCodeHistoryStatus::failed);
        // The entry's time is 09:07:01 in UTC while the text is in local time, so this expectation
        // needs the test to run with TZ=UTC.
        QCOMPARE(role("dateText").toString(), QStringLiteral("05.03.2026 09:07:01"));
        QCOMPARE(role("hasError").toBool(), true);
        QCOMPARE(role("errorText").toString(), QStringLiteral("boom"));
        QCOMPARE(role("isRepeating").toBool(), false);
    }

    void recentReceiversChangeRowByRow() {
        const QString a = uidFor(QLatin1Char('A')), b = uidFor(QLatin1Char('B')),
                      c = uidFor(QLatin1Char('C'));
        auto store = std::make_shared<MemoryPreferencesStore>();
        store->setStringList(QStringLiteral("recent_target_uids"), {a});
        RecentTargetUidsNotifier recent(std::make_shared<RecentTargetUidsRepository>(store));
        RecentTargetUidsModel& model = *recent.uids();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QCOMPARE(model.rows(), QStringList{a});
        ModelSignals spies(&model);
        recent.showRememberedReceiver(*DeviceUid::parse(b));
        recent.showRememberedReceiver(*DeviceUid::parse(c));
        recent.showRememberedReceiver(*DeviceUid::parse(b));
        QCOMPARE(model.rows(), QStringList({b, c}));
        // Starting from A, B and C are inserted, A falls out because two receivers are kept, and B
        // then moves from the second place to the first: two insertions, one removal, one move.
        QCOMPARE(spies.counts(), QStringLiteral("+2 -1 ~1 *0 reset 0"));
        QCOMPARE(model.index(0, 0).data(RecentTargetUidsModel::UidRole).toString(), b);
        recent.showRememberedReceiver(*DeviceUid::parse(b)); // already first
        QCOMPARE(spies.counts(), QStringLiteral("+2 -1 ~1 *0 reset 0"));
    }

    void visibleCodeValue_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("visible");
        QTest::newRow("plain") << "4600000000001"
                               << "4600000000001";
        QTest::newRow("GS1 group separator") << QStringLiteral("0104600000000001\x1d"
                                                               "21ABC")
                                             << "0104600000000001<GS>21ABC";
        // These seven control characters are the ones that get a visible name; the next row shows
        // that others, such as 0x01 and 0x7f, pass through as they are.
        QTest::newRow("all of them") << QStringLiteral("\t\n\r\x1c\x1d\x1e\x1f")
                                     << "<TAB><LF><CR><FS><GS><RS><US>";
        QTest::newRow("others unchanged") << QStringLiteral("a\x01 b\x7f") << QStringLiteral("a\x01 b\x7f");
        QTest::newRow("Cyrillic") << "Код 1"
                                  << "Код 1";
    }
    void visibleCodeValue() {
        QFETCH(QString, value);
        QFETCH(QString, visible);
        // The leading colons reach the free function; inside the class the plain name means this
        // slot.
        QCOMPARE(::visibleCodeValue(value), visible);
    }

    void historyDateInLocalTime_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<int>("utcHour");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTC") << QByteArray("UTC") << 9 << "05.03.2026 09:07:01";
        QTest::newRow("UTC+3") << QByteArray("Europe/Moscow") << 6 << "05.03.2026 09:07:01";
        // Vladivostok is ten hours ahead of UTC, so 23:07 on the 5th is 09:07 on the 6th: the date
        // must be taken after the conversion to local time.
        QTest::newRow("day before in UTC") << QByteArray("Asia/Vladivostok") << 23 << "06.03.2026 09:07:01";
    }
    void historyDateInLocalTime() {
        QFETCH(QByteArray, zone);
        QFETCH(int, utcHour);
        QFETCH(QString, text);
        const QByteArray previous = qgetenv("TZ");
        qputenv("TZ", zone);
        // Makes the C library read TZ again; without it, the zone set a moment ago might not be
        // used.
        tzset();
        // With 999999 microseconds the second must still read 01, so the fraction is cut off and
        // not rounded up.
        const Instant instant = utcInstant(2026, 3, 5, utcHour, 7, 1, 999999);
        const QString formatted = formatHistoryDate(instant);
        // The zone is put back before comparing, because a failed QCOMPARE leaves the function at
        // once and the changed zone would leak into later tests.
        qputenv("TZ", previous);
        tzset();
        QCOMPARE(formatted, text);
    }
};

QTEST_GUILESS_MAIN(SenderBuildingBlocksTest)
#include "tst_sender_building_blocks.moc"
