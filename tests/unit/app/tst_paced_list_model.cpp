// The paced copy of a list model that the received codes table shows: whatever the source does, the copy
// ends up with the same rows in the same order, having passed on each change as itself; the first change
// after a quiet spell shows at once and the ones right behind it wait for the interval together.
#include "app/paced_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

class Codes : public ListModel<QString> {
public:
    using ListModel::ListModel;
    static constexpr int codeRole = Qt::UserRole + 1;
    QVariant data(const QModelIndex& index, int role) const override {
        return role == codeRole ? QVariant(at(index.row())) : QVariant();
    }
    QHash<int, QByteArray> roleNames() const override { return {{codeRole, "code"}}; }
};

QStringList rowsOf(const QAbstractItemModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << model.index(row, 0).data(Codes::codeRole).toString();
    return rows;
}

/// One step of a script: "+x" puts x on top (at most four rows), "=1 y" changes row 1 to y, "1>3" moves
/// row 1 to 3, "-2" removes row 2, "!" clears, "*a b" reads the rows a and b anew.
void run(Codes& codes, const QString& step) {
    const QString rest = step.mid(1);
    switch (step.at(0).toLatin1()) {
    case '+':
        codes.prepend(rest, 4);
        break;
    case '=':
        codes.replace(rest.section(' ', 0, 0).toInt(), rest.section(' ', 1));
        break;
    case '-':
        codes.remove(rest.toInt());
        break;
    case '!':
        codes.clear();
        break;
    case '*':
        codes.assign(rest.split(' '));
        break;
    default:
        codes.move(step.section('>', 0, 0).toInt(), step.section('>', 1).toInt());
    }
}

} // namespace

class PacedListModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aBurstEndsAsTheSourceDoes_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("burst");
        QTest::addColumn<QStringList>("afterFirst");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("codes arriving") << QStringList{} << QStringList{"+a", "+b", "+c"} << QStringList{"a"}
                                        << QStringList{"c", "b", "a"};
        QTest::newRow("a full table") << QStringList{"+a", "+b", "+c", "+d"} << QStringList{"+e", "+f", "+g"}
                                      << QStringList{"e", "d", "c", "b"} << QStringList{"g", "f", "e", "d"};
        QTest::newRow("statuses of new rows") << QStringList{"+a"} << QStringList{"+b", "=0 B", "+c", "=2 A"}
                                              << QStringList{"b", "a"} << QStringList{"c", "B", "A"};
        QTest::newRow("moves and removals")
            << QStringList{"+a", "+b", "+c", "+d"} << QStringList{"0>3", "-1", "2>0", "+e"}
            << QStringList{"c", "b", "a", "d"} << QStringList{"e", "d", "c", "a"};
        QTest::newRow("cleared then refilled") << QStringList{"+a", "+b"} << QStringList{"+c", "!", "+d"}
                                               << QStringList{"c", "b", "a"} << QStringList{"d"};
        QTest::newRow("read anew") << QStringList{"+a"} << QStringList{"=0 A", "*x y z", "+w", "=3 Z"}
                                   << QStringList{"A"} << QStringList{"w", "x", "y", "Z"};
    }
    void aBurstEndsAsTheSourceDoes() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, burst);
        QFETCH(QStringList, afterFirst);
        QFETCH(QStringList, rows);
        Codes codes;
        for (const QString& step : before)
            run(codes, step);
        // An interval that does not end within the test: its end is the flush.
        PacedListModel paced(&codes, 1h);
        QAbstractItemModelTester tester(&paced, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QCOMPARE(rowsOf(paced), rowsOf(codes));
        QSignalSpy counted(&paced, &ListModelBase::countChanged);
        QSignalSpy reset(&paced, &QAbstractItemModel::modelReset);

        // Each step as an event of its own, as codes come.
        run(codes, burst.first());
        QCoreApplication::processEvents();
        QCOMPARE(rowsOf(paced), afterFirst);
        for (const QString& step : burst.mid(1)) {
            run(codes, step);
            QCoreApplication::processEvents();
        }
        QVERIFY(paced.hasPendingChanges());
        QCOMPARE(rowsOf(paced), afterFirst);

        paced.flush();
        QCOMPARE(rowsOf(paced), rows);
        QCOMPARE(rowsOf(codes), rows);
        QCOMPARE(paced.count(), rows.size());
        QVERIFY(!counted.isEmpty() || rows.size() == afterFirst.size());
        // Only a whole new read is passed on as one.
        QCOMPARE(reset.count(), int(burst.filter(QStringLiteral("*")).size()));
    }

    // The interval's end passes on what waits. The view's items stay: each code is one row inserted (and one
    // removed at a full table), never a reset.
    void eachChangeReachesTheViewAsItself() {
        Codes codes;
        PacedListModel paced(&codes, 20ms);
        QSignalSpy inserted(&paced, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&paced, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&paced, &QAbstractItemModel::dataChanged);
        for (const char* step : {"+a", "+b", "+c", "+d", "+e", "+f", "=1 E"}) {
            run(codes, QString::fromLatin1(step));
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(rowsOf(paced), (QStringList{"f", "E", "d", "c"}));
        QCOMPARE(inserted.count(), 6);
        QCOMPARE(removed.count(), 2);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    }

    // Off screen the rows wait and only the count follows, at the end of the event that changed it; back on
    // screen every change that waited goes at once, in order.
    void heldRowsWaitForTheView() {
        Codes codes;
        run(codes, "+a");
        PacedListModel paced(&codes, 1h);
        QAbstractItemModelTester tester(&paced, QAbstractItemModelTester::FailureReportingMode::Fatal);
        paced.setHeld(true);
        run(codes, "+b");
        run(codes, "=1 A");
        QCOMPARE(paced.sourceCount(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(paced.sourceCount(), 2);
        QCOMPARE(rowsOf(paced), QStringList{"a"});
        QCOMPARE(paced.count(), 1);
        paced.setHeld(false);
        QCOMPARE(rowsOf(paced), (QStringList{"b", "A"}));
        QVERIFY(!paced.hasPendingChanges());
    }

    // Held, a burst moves the count at the held pace, not the rows' pace; back on screen the rows' pace
    // holds again.
    void heldCountGoesAtItsOwnPace() {
        Codes codes;
        PacedListModel paced(&codes, 1ms);
        paced.setHeldInterval(1h);
        paced.setHeld(true);
        run(codes, "+a");
        QCoreApplication::processEvents();
        QCOMPARE(paced.sourceCount(), 1);
        run(codes, "+b");
        QTest::qWait(20);
        QCOMPARE(paced.sourceCount(), 1);

        paced.setHeld(false);
        QCOMPARE(paced.sourceCount(), 2);
        QCOMPARE(rowsOf(paced), (QStringList{"b", "a"}));
        run(codes, "+c");
        QCoreApplication::processEvents();
        run(codes, "+d");
        QTRY_COMPARE(rowsOf(paced), rowsOf(codes));
    }

    // At a full table a held code changes nothing the view shows, not even the count for a moment (its
    // last row goes before the new one comes); a long hold still passes its changes on now and then.
    void aHeldFullTableShowsNothingNew() {
        Codes codes;
        for (const char* step : {"+a", "+b", "+c", "+d"})
            run(codes, QString::fromLatin1(step));
        PacedListModel paced(&codes, 1h);
        paced.setHeld(true);
        QSignalSpy counted(&paced, &PacedListModel::sourceCountChanged);
        QSignalSpy inserted(&paced, &QAbstractItemModel::rowsInserted);
        for (int code = 0; code < 3; ++code) {
            run(codes, QStringLiteral("+%1").arg(code));
            QCoreApplication::processEvents();
        }
        QVERIFY(counted.isEmpty());
        QVERIFY(inserted.isEmpty());
        QCOMPARE(paced.sourceCount(), 4);

        // Each code is two changes: a removal and an insertion.
        for (int code = 3; code < int(PacedListModel::maxHeldChanges); ++code)
            run(codes, QStringLiteral("+%1").arg(code));
        QVERIFY(!inserted.isEmpty());
        paced.flush();
        QCOMPARE(rowsOf(paced), rowsOf(codes));
    }

    // The screen flushes after the user's own action; a zero interval (and a flush) passes everything on now.
    void flushAndZeroIntervalShowAtOnce() {
        Codes codes;
        PacedListModel paced(&codes, 1h);
        run(codes, "+a");
        QCoreApplication::processEvents();
        run(codes, "+b");
        QCOMPARE(rowsOf(paced), QStringList{"a"});
        paced.flush();
        QCOMPARE(rowsOf(paced), (QStringList{"b", "a"}));
        QVERIFY(!paced.hasPendingChanges());

        Codes other;
        PacedListModel immediate(&other, 0ms);
        for (const char* step : {"+a", "+b", "=0 B", "!"}) {
            run(other, QString::fromLatin1(step));
            QCOMPARE(rowsOf(immediate), rowsOf(other));
        }
    }
};

QTEST_GUILESS_MAIN(PacedListModelTest)
#include "tst_paced_list_model.moc"
