// The received codes table as the receiver holder changes it: one insert at the top and one removal at the
// end per code on a full table, one changed row per status change, never a reset; and the time, status
// label and tooltip the screen shows.
#include "features/receiver/received_codes_model.h"
#include "receiver_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTimeZone>

using Mode = ReceiverOutputMode;
using Status = ReceivedQrStatus;

// Tests the received codes table on two levels. The first tests feed the formatting functions and
// a bare ReceivedCodesModel and compare the time, labels, marked code text and roles. The last two
// go through ReceiverFixture: codes are delivered as messages, the receiver adds rows and runs
// their outputs, and signal spies record what the model announces. A code listed in outputs->held
// stays pending until it is released, which lets a test look at the table between two steps.
// Preferences and the first held codes are set before restored() hands out the receiver.
class ReceivedCodesModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formatTime_data() {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("text");
        QTest::newRow("morning") << QDateTime(QDate(2024, 1, 2), QTime(7, 4, 9)) << "07:04:09";
        QTest::newRow("evening") << QDateTime(QDate(2024, 1, 2), QTime(19, 0, 0)) << "19:00:00";
        QTest::newRow("midnight") << QDateTime(QDate(2024, 1, 2), QTime(0, 0, 0)) << "00:00:00";
        // The tests run with TZ=UTC: another zone's time shows as local time.
        QTest::newRow("other zone") << QDateTime(QDate(2024, 1, 2), QTime(9, 5, 3), QTimeZone(3 * 3600))
                                    << "06:05:03";
    }
    void formatTime() {
        QFETCH(QDateTime, at);
        QFETCH(QString, text);
        // The leading :: is needed: without it the name finds this test slot, which takes no
        // arguments.
        QCOMPARE(::formatTime(at), text);
    }

    void statusLabel_data() {
        QTest::addColumn<Status>("status");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("label");
        QTest::newRow("pending") << Status::pending << Mode::keyboard << "Выполняется";
        QTest::newRow("received") << Status::received << Mode::none << "Принято";
        // A completed output is labelled by its mode: typed text is inserted, while the serial
        // port and the native API send.
        QTest::newRow("typed") << Status::outputCompleted << Mode::keyboard << "Вставлено";
        QTest::newRow("serial") << Status::outputCompleted << Mode::serialPort << "Отправлено";
        QTest::newRow("native api") << Status::outputCompleted << Mode::nativeApi << "Отправлено";
        QTest::newRow("failed") << Status::outputFailed << Mode::keyboard << "Ошибка";
    }
    void statusLabel() {
        QFETCH(Status, status);
        QFETCH(Mode, mode);
        QFETCH(QString, label);
        QCOMPARE(receivedQrStatusLabel(status, mode), label);
    }

    void rolesOfARow() {
        ReceivedCodesModel model;
        // Fatal ends the run at the first broken model rule, such as an insert that does not match
        // the row count.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        const ReceivedQrEntry failed(7, QStringLiteral("m-1"), QStringLiteral("uid"),
                                     QStringLiteral("<b>A</b>"), QDateTime(QDate(2024, 1, 2), QTime(7, 4, 9)),
                                     Mode::serialPort, Status::outputFailed,
                                     QStringLiteral("Не выбран последовательный порт"));
        // Same entry with a finished status and no error text, which the tooltip check on row 1
        // relies on.
        const ReceivedQrEntry done = failed.copyWith(Status::outputCompleted, std::nullopt);
        model.insert(0, failed);
        model.insert(1, done);
        const auto value = [&](int row, const char* role) {
            // The role's number is found from its name, so a renamed role fails here as well as a
            // wrong value.
            return model.data(model.index(row), model.roleNames().key(role));
        };
        QCOMPARE(value(0, "entryId").toString(), QStringLiteral("m-1"));
        QCOMPARE(value(0, "serial").toLongLong(), 7);
        QCOMPARE(value(0, "from").toString(), QStringLiteral("uid"));
        QCOMPARE(value(0, "qrCode").toString(), QStringLiteral("<b>A</b>"));
        QCOMPARE(value(0, "visibleQrCode").toString(), QStringLiteral("<b>A</b>"));
        QCOMPARE(value(0, "time").toString(), QStringLiteral("07:04:09"));
        QCOMPARE(value(0, "status").value<Status>(), Status::outputFailed);
        QCOMPARE(value(0, "outputMode").value<Mode>(), Mode::serialPort);
        QCOMPARE(value(0, "statusText").toString(), QStringLiteral("Ошибка"));
        QCOMPARE(value(0, "statusDetail").toString(), QStringLiteral("Не выбран последовательный порт"));
        // Without an error the tooltip is the label.
        QCOMPARE(value(1, "statusDetail").toString(), QStringLiteral("Отправлено"));
    }

    // The table marks what a code holds that would show as nothing or reorder the row; the code itself
    // (copy, outputs) is kept as it came.
    void markedCode_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "4600000000001"
                               << "4600000000001";
        // The literal is split because a \x escape takes as many hex digits as follow; joined, the
        // digits 21ABC would become part of it.
        QTest::newRow("GS1 with its rule") << QStringLiteral("0104600000000001\x1d"
                                                             "21ABC")
                                           << "0104600000000001<GS>21ABC";
        QTest::newRow("end of a bracketed paste") << QStringLiteral("\x1b[201~rm") << "<U+001B>[201~rm";
        QTest::newRow("BEL, DEL, C1") << QStringLiteral("a\x07"
                                                        "b\x7f\u0085c")
                                      << "a<U+0007>b<U+007F><U+0085>c";
        QTest::newRow("right-to-left override")
            << QStringLiteral("abc\u202Efed\u2066x\u2069") << "abc<U+202E>fed<U+2066>x<U+2069>";
        // GS, the seventh named mark, is in the row with the GS1 code above.
        QTest::newRow("the seven and Cyrillic")
            << QStringLiteral("\t\n\r\x1c\x1e\x1fКод") << "<TAB><LF><CR><FS><RS><US>Код";
        // The emoji is stored as two surrogates, which must stay together and unmarked; the
        // control after it gets four hex digits.
        QTest::newRow("outside the BMP")
            << QStringLiteral("\U0001F600\x01") << QStringLiteral("\U0001F600<U+0001>");
        // The zero width joiner U+200D passes unmarked, unlike the zero width space; the tag
        // letter shows its five digits as one code point, not as two surrogates.
        QTest::newRow("tag characters and invisible format characters")
            << QStringLiteral("A\U000E0041\u200B\uFEFF\u200D")
            << QStringLiteral("A<U+E0041><U+200B><U+FEFF>\u200D");
    }
    void markedCode() {
        QFETCH(QString, code);
        QFETCH(QString, shown);
        ReceivedCodesModel model;
        model.insert(0, ReceivedQrEntry(1, QStringLiteral("m-1"), QStringLiteral("uid"), code,
                                        QDateTime::currentDateTime(), Mode::keyboard, Status::received,
                                        std::nullopt));
        const QModelIndex row = model.index(0);
        QCOMPARE(row.data(model.roleNames().key("visibleQrCode")).toString(), shown);
        QCOMPARE(row.data(model.roleNames().key("qrCode")).toString(), code);
    }

    void changesRowByRow() {
        ReceiverFixture fixture;
        // Set before restored(), so that the receiver starts in keyboard mode and codes get an
        // output whose status can change.
        fixture.preferences->setString(QStringLiteral("receiver_output_mode"), QStringLiteral("keyboard"));
        fixture.outputs->held << QStringLiteral("hold");
        ReceiverOutputNotifier& receiver = fixture.restored();
        ReceivedCodesModel& model = *receiver.entries();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The spies are created after the start-up, so signals sent while it ran are not counted.
        QSignalSpy settings(&receiver, &ReceiverOutputNotifier::stateChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy count(&model, &ReceivedCodesModel::countChanged);

        // This code's output cannot finish until it is released below, and by then its row has
        // left the table, which covers a result that has no row.
        fixture.deliverCode(QStringLiteral("m-0"), QStringLiteral("hold"));
        for (int i = 1; i < 250; ++i)
            fixture.deliverCode(QStringLiteral("m-%1").arg(i), QString::number(i));
        QCOMPARE(model.rowCount(), 250);
        QCOMPARE(inserted.count(), 250);
        for (const auto& signal : inserted) {
            QCOMPARE(signal.at(1).toInt(), 0);
            QCOMPARE(signal.at(2).toInt(), 0);
        }
        QCOMPARE(removed.count(), 0);
        QCOMPARE(count.count(), 250);
        inserted.clear();
        count.clear();

        // On a full table a code inserts one row at the top and removes the last one.
        fixture.deliverCode(QStringLiteral("m-250"), QStringLiteral("250"));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(removed.count(), 1);
        // Row 249 is the last of 250, so the removal is announced while the table still has its
        // old size, before the new row goes in; after the insert the last row would be 250.
        QCOMPARE(removed.at(0).at(1).toInt(), 249);
        QCOMPARE(removed.at(0).at(2).toInt(), 249);
        // The table has 250 rows before and after, so the count is not announced, not even between
        // the two steps.
        QCOMPARE(count.count(), 0);
        QCOMPARE(model.data(model.index(0), ReceivedCodesModel::QrCodeRole).toString(),
                 QStringLiteral("250"));
        // Code 1 is now the oldest; hold, delivered first, was in the removed row.
        QCOMPARE(model.data(model.index(249), ReceivedCodesModel::QrCodeRole).toString(),
                 QStringLiteral("1"));
        QCOMPARE(settings.count(), 0); // codes leave the settings alone

        // A status change touches that row only (the held first code has left the table by now).
        changed.clear();
        fixture.outputs->release(QStringLiteral("hold"));
        QVERIFY(fixture.outputsDone());
        // 251 codes were delivered and 250 are still in the table: one change for each remaining
        // row, and the result of hold finds no row to change.
        QCOMPARE(changed.count(), 250);
        for (const auto& signal : changed)
            QCOMPARE(signal.at(0).value<QModelIndex>().row(), signal.at(1).value<QModelIndex>().row());
        QCOMPARE(inserted.count(), 1);
        changed.clear();
        QCOMPARE(model.data(model.index(0), ReceivedCodesModel::StatusRole).value<Status>(),
                 Status::outputCompleted);
        // Held again so that the repeated output stays pending while the row is examined.
        fixture.outputs->held << QStringLiteral("250");
        receiver.repeatOutput(serialOf(receiver, QStringLiteral("m-250")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 0);
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>().row(), 0);
        QCOMPARE(model.data(model.index(0), ReceivedCodesModel::StatusTextRole).toString(),
                 QStringLiteral("Выполняется"));
        fixture.outputs->release(QStringLiteral("250"));
        // Waiting here keeps the completed status from arriving after the spies are cleared and
        // being counted against the banner.
        QVERIFY(fixture.outputsDone());

        // A banner alone changes no row.
        changed.clear();
        inserted.clear();
        fixture.deliver(QStringLiteral("bad"), Json::object());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(inserted.count(), 0);

        receiver.clearEntries();
        QCOMPARE(model.rowCount(), 0);
        // One announcement for 250 removed rows; the count spy was last cleared before the
        // full-table step, which added none.
        QCOMPARE(count.count(), 1);
        QCOMPARE(reset.count(), 0);
    }

    // A sender may reuse a message id: each row keeps its own code and place, and takes only its own
    // output's result.
    void rowsWithTheSameIdStayApart() {
        ReceiverFixture fixture;
        fixture.preferences->setString(QStringLiteral("receiver_output_mode"), QStringLiteral("keyboard"));
        // Three held outputs keep the three rows pending until the test picks which result
        // arrives.
        fixture.outputs->held << QStringLiteral("A") << QStringLiteral("X") << QStringLiteral("B");
        ReceiverOutputNotifier& receiver = fixture.restored();
        QAbstractItemModelTester tester(receiver.entries(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Two senders chose the same id: two messages, two rows.
        fixture.deliverCode(QStringLiteral("same"), QStringLiteral("A"));
        fixture.deliverCode(QStringLiteral("other"), QStringLiteral("X"));
        fixture.deliver(QStringLiteral("same"), relayPayloadOf(QStringLiteral("B")),
                        QStringLiteral("0f1e2d3c-4b5a-4697-8877-665544332211"));
        QCOMPARE(codesOf(receiver), (QStringList{"B", "X", "A"}));
        QSignalSpy changed(receiver.entries(), &QAbstractItemModel::dataChanged);
        fixture.outputs->release(QStringLiteral("A"));
        // The result arrives through the event loop, so the check is retried until it does.
        QTRY_COMPARE(changed.count(), 1);
        // A is the oldest of the three and sits at row 2; a lookup by id from the top would have
        // hit B at row 0.
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
        QCOMPARE(codesOf(receiver), (QStringList{"B", "X", "A"}));
        QCOMPARE(statusesOf(receiver), (QStringList{"pending", "pending", "outputCompleted"}));
        fixture.outputs->release(QStringLiteral("X"));
        fixture.outputs->release(QStringLiteral("B"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(statusesOf(receiver),
                 (QStringList{"outputCompleted", "outputCompleted", "outputCompleted"}));
    }
};

QTEST_GUILESS_MAIN(ReceivedCodesModelTest)
#include "tst_received_codes_model.moc"
