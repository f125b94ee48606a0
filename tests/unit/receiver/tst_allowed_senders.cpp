// Only allowed senders: the switch and the list as stored, which codes are refused (also those kept from
// before the receiver existed), allowing a sender from a refused row, and the names the table shows.
#include "features/receiver/allowed_senders_controller.h"
#include "features/receiver/allowed_senders_provider.h"
#include "features/receiver/received_codes_model.h"
#include "receiver_fixture.h"
#include "support/run_sync.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {
// The tests plant settings under these keys before a holder exists and read them back afterwards,
// so the strings have to equal the keys the receiver and the allowed senders list use.
const QString onlyAllowedKey = QStringLiteral("receiver_allowed_senders_only_v1");
const QString sendersKey = QStringLiteral("receiver_allowed_senders_v1");
const QString modeKey = QStringLiteral("receiver_output_mode");
// The same UID is the default sender of ReceiverFixture::deliver(). These UIDs are in lower case,
// the form the list is expected to store, so toUpper() gives a different spelling of the same
// sender.
const QString known = QStringLiteral("5b0c7e12-4d1a-4f6e-9a3b-2c8d1e0f7a64");
const QString stranger = QStringLiteral("0f1e2d3c-4b5a-4697-8877-665544332211");
const QString refusedSender = QStringLiteral("9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a");
} // namespace

// Lets QTest::addColumn and QFETCH carry the optional, whose empty state stands for a switch that
// was never stored.
Q_DECLARE_METATYPE(std::optional<bool>)

class AllowedSendersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void intake_data() {
        QTest::addColumn<std::optional<bool>>("onlyAllowed");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("status");
        // An empty optional makes intake() leave the switch key unwritten, so this row covers the
        // default, while the next one covers a stored false. Both must let a stranger through.
        QTest::newRow("switch never set, stranger") << std::optional<bool>() << stranger << "outputCompleted";
        QTest::newRow("off, stranger") << std::optional(false) << stranger << "outputCompleted";
        QTest::newRow("off, allowed") << std::optional(false) << known << "outputCompleted";
        QTest::newRow("on, stranger") << std::optional(true) << stranger << "refused";
        QTest::newRow("on, allowed") << std::optional(true) << known << "outputCompleted";
        QTest::newRow("on, allowed in other letter case")
            << std::optional(true) << known.toUpper() << "outputCompleted";
    }
    void intake() {
        QFETCH(std::optional<bool>, onlyAllowed);
        QFETCH(QString, from);
        QFETCH(QString, status);
        ReceiverFixture fixture;
        // Settings are written before restored(), since that call creates the holder, which then
        // loads them. The mode has to be keyboard for accepted codes to reach the output service
        // at all; without it they would end as "received".
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        fixture.preferences->setString(sendersKey, QStringLiteral(R"([{"uid":"%1"}])").arg(known));
        if (onlyAllowed)
            fixture.preferences->setBool(onlyAllowedKey, *onlyAllowed);
        ReceiverOutputNotifier& receiver = fixture.restored();

        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), from);
        QVERIFY(fixture.outputsDone());
        QCOMPARE(statusesOf(receiver), QStringList{status});
        // The expected status decides the other expectations: a refused code leaves no output call
        // and shows the refusal text, any other row outputs exactly "A".
        const bool refused = status == QLatin1String("refused");
        QCOMPARE(fixture.outputs->codes(), refused ? QStringList() : QStringList{"A"});
        const QModelIndex row = receiver.entries()->index(0);
        QCOMPARE(row.data(ReceivedCodesModel::StatusTextRole).toString(),
                 refused ? QStringLiteral("Отклонено") : QStringLiteral("Вставлено"));
        if (refused) {
            // The detail can name stranger directly instead of from, because the only data row
            // that expects a refusal uses that sender.
            QCOMPARE(row.data(ReceivedCodesModel::StatusDetailRole).toString(),
                     "Источник " + stranger + " не входит в разрешённые");
            // A refused code is no output failure: the banner is left alone, and a repeat does nothing.
            QVERIFY(!receiver.hasLastError());
            receiver.repeatOutput(serialOf(receiver, QStringLiteral("m-1")));
            QVERIFY(fixture.outputsDone());
            QCOMPARE(statusesOf(receiver), QStringList{"refused"});
            QVERIFY(fixture.outputs->calls.isEmpty());
        }
    }

    // No sender list is stored here, so with the switch on both codes are refused on arrival.
    // Allowing one row must then do two things: put the sender on the list and output that row's
    // code.
    void allowingFromTheRowOutputsThatCodeOnce() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        fixture.preferences->setBool(onlyAllowedKey, true);
        ReceiverOutputNotifier& receiver = fixture.restored();
        const auto deliverFromStranger = [&](const char* id, const char* code) {
            fixture.deliver(QString::fromLatin1(id), relayPayloadOf(QString::fromUtf8(code)), stranger);
        };
        deliverFromStranger("m-1", "A");
        deliverFromStranger("m-2", "B");
        QVERIFY(fixture.outputsDone());
        QCOMPARE(statusesOf(receiver), (QStringList{"refused", "refused"}));

        // Pressed twice in a row, as an impatient user does: one output.
        runSync(receiver.allowSender(serialOf(receiver, QStringLiteral("m-1"))));
        // There is no outputsDone() between the two presses, so the second may meet the row while
        // its output is still pending. It must not queue the code again.
        runSync(receiver.allowSender(serialOf(receiver, QStringLiteral("m-1"))));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->codes(), QStringList{"A"});
        // Only that code: the other refused code of the sender stays refused until asked for.
        QCOMPARE(statusesOf(receiver), (QStringList{"refused", "outputCompleted"}));
        // Rows are newest first, so index 1 is m-1 and index 0 the untouched m-2. The allowed row
        // carries the mode it was output with.
        QCOMPARE(receiver.entries()->at(1).outputMode(), ReceiverOutputMode::keyboard);
        // The comparison is on the exact text: a sender allowed from a row has no name, and the
        // "name" member is left out rather than stored empty.
        QCOMPARE(fixture.stored(sendersKey), QStringLiteral(R"([{"uid":"%1"}])").arg(stranger));

        // The sender is allowed from now on; later rows are no more refused rows to allow.
        deliverFromStranger("m-3", "C");
        QVERIFY(fixture.outputsDone());
        // Neither call may output anything: m-3 was accepted on arrival, and serialOf() gives -1
        // for an id that no row has, which must match no row.
        runSync(receiver.allowSender(serialOf(receiver, QStringLiteral("m-3"))));
        runSync(receiver.allowSender(serialOf(receiver, QStringLiteral("unknown"))));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->codes(), (QStringList{"A", "C"}));
        QCOMPARE(statusesOf(receiver), (QStringList{"outputCompleted", "refused", "outputCompleted"}));
    }

    // Message ids are the sender's choice: another sender may send one a row already has. The buttons of a
    // row act on that row only, its own code and its own sender.
    void rowsWithTheSameMessageId_data() {
        QTest::addColumn<bool>("onlyAllowed");
        QTest::addColumn<QStringList>("arrivals"); // "sender:code", oldest first, all with the id m-1
        QTest::addColumn<QString>("action");       // "allow" or "repeat"
        QTest::addColumn<int>("pressed");          // the arrival whose row is pressed
        QTest::addColumn<QString>("failing");      // a code whose output fails from the press on
        QTest::addColumn<QStringList>("outputs");  // the codes output after the press
        QTest::addColumn<QStringList>("statuses"); // newest first, after the press
        QTest::addColumn<QStringList>("allowed");  // the allowed senders after the press
        // Finding the row by message id would meet the newer EVIL row first, output its code and
        // allow stranger. The row's serial has to lead to A and refusedSender instead.
        QTest::newRow("allow the refused row, a stranger's refused row with its id above")
            << true << QStringList{"refusedSender:A", "stranger:EVIL"} << "allow" << 0 << ""
            << QStringList{"A"} << QStringList{"refused", "outputCompleted"}
            << QStringList{known, refusedSender};
        QTest::newRow("allow the stranger's row, the older refused row stays")
            << true << QStringList{"refusedSender:A", "stranger:EVIL"} << "allow" << 1 << ""
            << QStringList{"EVIL"} << QStringList{"outputCompleted", "refused"}
            << QStringList{known, stranger};
        // B comes from an allowed sender and is output on arrival, before the press. The outputs
        // column therefore lists only A, while both rows end as completed.
        QTest::newRow("allow the refused row, an allowed sender's row with its id above")
            << true << QStringList{"refusedSender:A", "known:B"} << "allow" << 0 << "" << QStringList{"A"}
            << QStringList{"outputCompleted", "outputCompleted"} << QStringList{known, refusedSender};
        QTest::newRow("allow the refused row, an allowed sender's row with its id below")
            << true << QStringList{"known:B", "refusedSender:A"} << "allow" << 1 << "" << QStringList{"A"}
            << QStringList{"outputCompleted", "outputCompleted"} << QStringList{known, refusedSender};
        // With the switch off both codes are output on arrival, and the failure is set up only
        // afterwards. The failed attempt still counts as an output call, so A is expected in the
        // outputs column although its row ends as "outputFailed".
        QTest::newRow("repeat the older row, its failure marks only it")
            << false << QStringList{"refusedSender:A", "stranger:B"} << "repeat" << 0 << "A"
            << QStringList{"A"} << QStringList{"outputCompleted", "outputFailed"} << QStringList{known};
        QTest::newRow("repeat the newer row, its failure marks only it")
            << false << QStringList{"refusedSender:A", "stranger:B"} << "repeat" << 1 << "B"
            << QStringList{"B"} << QStringList{"outputFailed", "outputCompleted"} << QStringList{known};
        // The refused row is the newer one here. Repeating the older row must output B again and
        // leave EVIL refused.
        QTest::newRow("repeat beside a refused row with the same id")
            << true << QStringList{"known:B", "stranger:EVIL"} << "repeat" << 0 << "" << QStringList{"B"}
            << QStringList{"refused", "outputCompleted"} << QStringList{known};
    }
    void rowsWithTheSameMessageId() {
        QFETCH(bool, onlyAllowed);
        QFETCH(QStringList, arrivals);
        QFETCH(QString, action);
        QFETCH(int, pressed);
        QFETCH(QString, failing);
        QFETCH(QStringList, outputs);
        QFETCH(QStringList, statuses);
        QFETCH(QStringList, allowed);
        // Turns the sender labels in the arrivals column into UIDs, so the data rows stay
        // readable.
        const QHash<QString, QString> uids{
            {"known", known}, {"stranger", stranger}, {"refusedSender", refusedSender}};
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        fixture.preferences->setBool(onlyAllowedKey, onlyAllowed);
        fixture.preferences->setString(sendersKey, QStringLiteral(R"([{"uid":"%1"}])").arg(known));
        ReceiverOutputNotifier& receiver = fixture.restored();
        for (const QString& arrival : arrivals) {
            const QStringList parts = arrival.split(u':');
            fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(parts.at(1)), uids.value(parts.at(0)));
        }
        QVERIFY(fixture.outputsDone());
        // Taken after the arrivals have been output, so that mid(before) below leaves just the
        // codes caused by the press.
        const qsizetype before = fixture.outputs->calls.size();
        // A copy of the rows: target refers into it, so it stays valid while the press changes the
        // model.
        const QList<ReceivedQrEntry> rows = receiver.entries()->rows();
        // pressed counts from the oldest arrival, rows from the newest. With two arrivals, pressed
        // 0 gives index 2 - 1 - 0 = 1, the bottom row. The comparison below guards this
        // conversion.
        const ReceivedQrEntry& target = rows.at(rows.size() - 1 - pressed);
        QCOMPARE(target.qrCode(), arrivals.at(pressed).section(u':', 1));
        // Inserted only now, because a failure known earlier would already have hit the output on
        // arrival and the test could not tell which row the repeat marked.
        if (!failing.isEmpty())
            fixture.outputs->failures.insert(failing, std::make_exception_ptr(UnsupportedFailure("no")));

        if (action == QLatin1String("allow"))
            runSync(receiver.allowSender(target.serial()));
        else
            receiver.repeatOutput(target.serial());
        QVERIFY(fixture.outputsDone());

        QCOMPARE(fixture.outputs->codes().mid(before), outputs);
        QCOMPARE(statusesOf(receiver), statuses);
        // The order matters in this comparison: known was stored beforehand and stays first, and a
        // sender allowed by the press is appended after it.
        QStringList allowedNow;
        for (const AllowedSender& sender : fixture.registry->read(allowedSendersProvider)->senders()->rows())
            allowedNow << sender.uid;
        QCOMPARE(allowedNow, allowed);
        // Every row keeps its own sender, code and id.
        QCOMPARE(codesOf(receiver).size(), arrivals.size());
        // Walks the arrivals oldest first against the newest-first table: with two arrivals, i = 0
        // is checked against row 1 and i = 1 against row 0. The sender is compared too, since the
        // shared id cannot tell the rows apart.
        for (qsizetype i = 0; i < arrivals.size(); ++i) {
            const ReceivedQrEntry& row = receiver.entries()->at(int(arrivals.size() - 1 - i));
            QCOMPARE(row.qrCode(), arrivals.at(i).section(u':', 1));
            QCOMPARE(row.from(), uids.value(arrivals.at(i).section(u':', 0, 0)));
            QCOMPARE(row.id(), QStringLiteral("m-1"));
        }
    }

    // No output mode is stored, so there is nothing to output with. Allowing the sender still
    // lifts the refusal: the row turns to "received", the state of an accepted code that was not
    // output.
    void allowingInModeNoneOnlyAcceptsTheCode() {
        ReceiverFixture fixture;
        fixture.preferences->setBool(onlyAllowedKey, true);
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), stranger);
        runSync(receiver.allowSender(serialOf(receiver, QStringLiteral("m-1"))));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(statusesOf(receiver), QStringList{"received"});
        QVERIFY(fixture.outputs->calls.isEmpty());
    }

    void allowedSenderThatCannotBeStoredIsStillOutput() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        fixture.preferences->setBool(onlyAllowedKey, true);
        // Only writes of the list fail; the switch and the mode are already stored. The user asked
        // for this code, so it must be output even though allowSender() ends with the storage
        // failure, which has to reach the caller rather than be swallowed.
        fixture.preferences->failingWrites << sendersKey;
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), stranger);
        QVERIFY_THROWS_EXCEPTION(PlatformFailure,
                                 runSync(receiver.allowSender(serialOf(receiver, QStringLiteral("m-1")))));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->codes(), QStringList{"A"});
        QVERIFY(!fixture.stored(sendersKey));
    }

    // Codes kept by the connection's inbox before the receiver screen was first opened.
    void earlyCodesAreRefusedTheSameWay() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        fixture.preferences->setBool(onlyAllowedKey, true);
        fixture.preferences->setString(sendersKey, QStringLiteral(R"([{"uid":"%1"}])").arg(known));
        // Creates the inbox before any message arrives, while the receiver holder does not exist
        // yet. The two codes are kept there until receiver() below takes them over.
        fixture.connection();
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), known);
        fixture.deliver(QStringLiteral("m-2"), relayPayloadOf(QStringLiteral("B")), stranger);

        ReceiverOutputNotifier& receiver = fixture.receiver();
        // Checked before waiting for the settings to be restored, so the verdict on the senders
        // must be ready as soon as the holder exists. The code from the allowed sender is
        // "received", not output, although the stored mode is keyboard.
        QCOMPARE(statusesOf(receiver), (QStringList{"refused", "received"}));
        fixture.restored();
        QVERIFY(fixture.outputsDone());
        // Restoring the keyboard mode must not output codes that came in earlier; otherwise
        // opening the screen would type a backlog.
        QVERIFY(fixture.outputs->calls.isEmpty());

        // An explicit press does output an early code, and again just once for two presses. The
        // accepted code m-1 stays as it was.
        runSync(receiver.allowSender(serialOf(receiver, QStringLiteral("m-2"))));
        runSync(receiver.allowSender(serialOf(receiver, QStringLiteral("m-2"))));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->codes(), QStringList{"B"});
        QCOMPARE(statusesOf(receiver), (QStringList{"outputCompleted", "received"}));
    }

    void listAndSwitchSurviveARestart() {
        ReceiverFixture fixture;
        const auto store = fixture.preferences;
        {
            // Each notifier built on the same store stands for one run of the application. The
            // inner scope ends the first before the stored text is checked, and the model tester
            // watches the model's signals during each change.
            AllowedSendersNotifier senders(store);
            QAbstractItemModelTester tester(senders.senders());
            QVERIFY(!senders.onlyAllowedSenders());
            QVERIFY(senders.accepts(stranger));
            QSignalSpy switched(&senders, &AllowedSendersNotifier::onlyAllowedSendersChanged);
            runSync(senders.setOnlyAllowedSenders(true));
            QCOMPARE(switched.count(), 1);
            runSync(senders.addSender(*DeviceUid::parse(known), QStringLiteral("  Склад 2 ")));
            // The leading blank is dropped by parsing, and the upper-case form on the next line is
            // the same sender. Three additions therefore leave two rows, as the count below
            // checks.
            runSync(senders.addSender(*DeviceUid::parse(QStringLiteral(" ") + stranger)));
            runSync(senders.addSender(*DeviceUid::parse(stranger.toUpper()))); // already there
            runSync(senders.renameSender(stranger.toUpper(), QStringLiteral("Касса")));
            // The blank name is replaced by the next call, so only the last name shows in the
            // stored text. Renaming keeps a sender's place: known stays ahead of stranger.
            runSync(senders.renameSender(known, QStringLiteral(" ")));
            runSync(senders.renameSender(known, QStringLiteral("Склад 3")));
            QCOMPARE(senders.senders()->count(), 2);
        }
        // The stored form: one truth value and a compact JSON array in the order added.
        QCOMPARE(store->getBool(onlyAllowedKey), std::optional(true));
        QCOMPARE(store->getString(sendersKey),
                 QStringLiteral(R"([{"uid":"%1","name":"Склад 3"},{"uid":"%2","name":"Касса"}])")
                     .arg(known, stranger));

        AllowedSendersNotifier restarted(store);
        QVERIFY(restarted.onlyAllowedSenders());
        QVERIFY(!restarted.loadFailure());
        QCOMPARE(restarted.nameOf(known.toUpper()), std::optional(QStringLiteral("Склад 3")));
        QVERIFY(restarted.accepts(stranger));
        QVERIFY(!restarted.accepts(QStringLiteral("11111111-2222-4333-8444-555555555555")));

        // Removing one sender and turning the switch off must both be stored, which the third
        // notifier shows: it starts with the switch off and only stranger left, name included.
        runSync(restarted.removeSender(known));
        runSync(restarted.setOnlyAllowedSenders(false));
        AllowedSendersNotifier again(store);
        QVERIFY(!again.onlyAllowedSenders());
        QCOMPARE(again.senders()->rows(), (QList<AllowedSender>{{stranger, QStringLiteral("Касса")}}));
    }

    void storedListIsReadLeniently_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("uids");
        QTest::addColumn<QStringList>("names");
        // Traced element by element: 1 is no object, "x" is no UID and the third has no uid, so
        // these three are dropped. known keeps its place although its name 7 is not text, and the
        // blank name of stranger is ignored. Both come out without a name.
        QTest::newRow("unusable elements left out")
            << QStringLiteral(R"([1,{"uid":"x"},{"name":"n"},{"uid":"%1","name":7},{"uid":"%2","name":" "}])")
                   .arg(known, stranger)
            << QStringList{known, stranger} << QStringList{"", ""};
        // The first of the two wins, with its spelling and its name "a"; the later one neither
        // adds a row nor renames it.
        QTest::newRow("repeated UID in other letter case")
            << QStringLiteral(R"([{"uid":"%1","name":"a"},{"uid":"%2","name":"b"}])")
                   .arg(known, known.toUpper())
            << QStringList{known} << QStringList{"a"};
    }
    void storedListIsReadLeniently() {
        QFETCH(QString, stored);
        QFETCH(QStringList, uids);
        QFETCH(QStringList, names);
        ReceiverFixture fixture;
        fixture.preferences->setString(sendersKey, stored);
        // The list is read while the notifier is constructed, so its rows can be checked at once
        // without waiting.
        AllowedSendersNotifier senders(fixture.preferences);
        QStringList readUids;
        QStringList readNames;
        for (const AllowedSender& sender : senders.senders()->rows()) {
            readUids << sender.uid;
            // A missing name becomes an empty string here, so the names column cannot tell the two
            // apart.
            readNames << sender.name.value_or(QString());
        }
        QCOMPARE(readUids, uids);
        QCOMPARE(readNames, names);
    }

    // A store that cannot be read: unknown senders are refused rather than typed, the banner says why,
    // and the stored list is never replaced by what little was read.
    void unreadableStoreRefusesAndKeepsTheStoredList() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        fixture.preferences->setString(sendersKey, QStringLiteral(R"([{"uid":"%1"}])").arg(known));
        // Both keys fail, but the expected message names only the switch's key: the first failure
        // is the one reported.
        fixture.preferences->failingReads << onlyAllowedKey << sendersKey;
        ReceiverOutputNotifier& receiver = fixture.restored();
        QCOMPARE(receiver.state().lastError(),
                 std::optional(QStringLiteral("Не удалось загрузить разрешённые источники: ") +
                               "disk full: " + onlyAllowedKey));
        // Even known is refused: its entry is in the store but could not be read, so nothing
        // proves that it is allowed.
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), known);
        QCOMPARE(statusesOf(receiver), QStringList{"refused"});

        // The press outputs the code all the same and then throws, because saving a list that was
        // never loaded would replace the stored entries with just this sender.
        QVERIFY_THROWS_EXCEPTION(StateFailure,
                                 runSync(receiver.allowSender(serialOf(receiver, QStringLiteral("m-1")))));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->codes(), QStringList{"A"});
        // stored() reads through the same faulty store and would throw as long as the key is set
        // to fail.
        fixture.preferences->failingReads.clear();
        QCOMPARE(fixture.stored(sendersKey), QStringLiteral(R"([{"uid":"%1"}])").arg(known));
    }

    void tableShowsTheNamesOfAllowedSenders() {
        ReceiverFixture fixture;
        ReceiverOutputNotifier& receiver = fixture.restored();
        auto senders = fixture.registry->read(allowedSendersProvider);
        // The switch was never set, so both senders are accepted. m-1 from known ends up in row 1,
        // below the newer m-2.
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), known);
        fixture.deliver(QStringLiteral("m-2"), relayPayloadOf(QStringLiteral("B")), stranger);
        ReceivedCodesModel& table = *receiver.entries();
        QAbstractItemModelTester tester(&table);
        const auto nameAt = [&](int row) {
            return table.index(row).data(ReceivedCodesModel::SenderNameRole).toString();
        };
        QCOMPARE(nameAt(1), QString());

        // Created after the deliveries, so it counts only the changes caused by the list. One
        // signal for row 1 means that the row of the other sender is not reported as changed.
        QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
        // Added in upper case while the message carried lower case: the name must still be found,
        // and the row keeps showing the UID as it arrived.
        runSync(senders->addSender(*DeviceUid::parse(known.toUpper()), QStringLiteral("Склад 2")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(nameAt(1), QStringLiteral("Склад 2"));
        QCOMPARE(nameAt(0), QString());
        QCOMPARE(table.index(1).data(ReceivedCodesModel::FromRole).toString(), known);

        runSync(senders->removeSender(known));
        // The spy keeps counting, so 2 means one further signal for the removal.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(nameAt(1), QString());
    }

    void dialogChecksTheUid_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("count");
        QTest::newRow("blank") << " "
                               << "Введите UID источника" << 0;
        QTest::newRow("not a UID") << "склад"
                                   << "UID должен быть корректным UUID" << 0;
        // Braces are a spelling QUuid would take, yet the dialog must turn it down. Blanks and a
        // line break around a UID, as in the next row, are dropped instead.
        QTest::newRow("braces") << "{" + known + "}"
                                << "UID должен быть корректным UUID" << 0;
        QTest::newRow("UID with blanks") << "  " + known + "\n"
                                         << "" << 1;
    }
    // count serves twice: a rejected UID gives no added() signal and no row, an accepted one gives
    // one of each. The checks follow the call directly, so the dialog must have finished its work
    // before addSender() returns.
    void dialogChecksTheUid() {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(int, count);
        ReceiverFixture fixture;
        AllowedSendersController dialog;
        dialog.attachTo(*fixture.registry);
        QSignalSpy added(&dialog, &AllowedSendersController::added);
        dialog.addSender(typed, QStringLiteral("Склад 2"));
        QCOMPARE(dialog.uidError(), error);
        QCOMPARE(added.count(), count);
        QCOMPARE(dialog.senders()->count(), count);
        // The row must hold the bare UID, without the blanks and the line break that were typed
        // around it.
        if (count)
            QCOMPARE(dialog.senders()->at(0), (AllowedSender{known, QStringLiteral("Склад 2")}));
    }

    void dialogShowsWhyAChangeWasNotStored() {
        ReceiverFixture fixture;
        fixture.preferences->failingWrites << sendersKey;
        AllowedSendersController dialog;
        dialog.attachTo(*fixture.registry);
        dialog.addSender(known, {});
        QCOMPARE(dialog.errorMessage(), "Не удалось сохранить настройки: disk full: " + sendersKey);
        fixture.preferences->failingWrites.clear();
        // The next change that can be stored must clear the message, or the dialog would go on
        // showing a failure that is over.
        dialog.renameSender(known, QStringLiteral("Склад"));
        QCOMPARE(dialog.errorMessage(), QString());
    }
};

// Models and holders need no window, so a QCoreApplication is enough, and the tests run without a
// display.
QTEST_GUILESS_MAIN(AllowedSendersTest)
#include "tst_allowed_senders.moc"
