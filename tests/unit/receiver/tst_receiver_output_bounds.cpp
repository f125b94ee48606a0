// What the receiver does with codes it must not pass on as they came: characters that are unsafe to type
// are taken out of keyboard output (the table keeps the code as received and says so in its tooltip),
// codes longer than the largest QR Code are output by no back-end, and no more than a thousand codes wait
// for their output.
#include "features/receiver/received_codes_model.h"
#include "receiver_fixture.h"
#include "support/run_sync.h"

using Mode = ReceiverOutputMode;

namespace {
const QString modeKey = QStringLiteral("receiver_output_mode");
const QString tooLong = QStringLiteral("Код длиннее 7089 символов");

QString statusDetailOf(ReceiverOutputNotifier& receiver, int row) {
    ReceivedCodesModel& model = *receiver.entries();
    return model.data(model.index(row), ReceivedCodesModel::StatusDetailRole).toString();
}

QString emoji(int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("😀");
    return text;
}
} // namespace

class ReceiverOutputBoundsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Codes as an attacker who knows the receiver's UID would send them, through keyboard output with the
    // default rules: what is typed, the row's status and its tooltip.
    void hostileCodesForTheKeyboard_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("typed"); // empty: nothing handed to the keyboard
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        const auto removed = [](int count) {
            return QStringLiteral("Вставлено. Удалены управляющие символы: %1").arg(count);
        };
        const QString pasted = QStringLiteral("Вставлено");
        QTest::newRow("end of bracketed paste")
            << QStringLiteral("A\x1b[201~rm -rf ~\r") << "A[201~rm -rf ~\r"
            << "outputCompleted" << removed(1);
        QTest::newRow("bell") << QStringLiteral("A\aB") << "AB"
                              << "outputCompleted" << removed(1);
        QTest::newRow("NUL and backspace") << QString(QStringLiteral("\0\bX").data(), 3) << "X"
                                           << "outputCompleted" << removed(2);
        QTest::newRow("vertical tab and form feed") << QStringLiteral("1\v2\f3") << "123"
                                                    << "outputCompleted" << removed(2);
        QTest::newRow("DEL") << QStringLiteral("A\x7f"
                                               "B")
                             << "AB"
                             << "outputCompleted" << removed(1);
        QTest::newRow("C1 control sequence introducer")
            << QStringLiteral("A\u009b31mB\u0080\u009f") << "A31mB"
            << "outputCompleted" << removed(3);
        QTest::newRow("right-to-left override") << QStringLiteral("invoice\u202Efdp.exe") << "invoicefdp.exe"
                                                << "outputCompleted" << removed(1);
        QTest::newRow("bidirectional embeddings and isolates")
            << QStringLiteral("\u202A\u202B\u202C\u202Dx\u2066\u2067\u2068\u2069") << "x"
            << "outputCompleted" << removed(8);
        QTest::newRow("only unsafe characters") << QStringLiteral("\x1b\a") << ""
                                                << "outputCompleted" << removed(2);
        // The seven characters with rules keep them (the defaults type them as they are).
        QTest::newRow("characters with rules") << QStringLiteral("01\x1d"
                                                                 "21\t\n\r\x1c\x1e\x1f")
                                               << QStringLiteral("01\x1d"
                                                                 "21\t\n\r\x1c\x1e\x1f")
                                               << "outputCompleted" << pasted;
        // Invisible format characters that have no purpose in a code.
        QTest::newRow("tag characters") << QStringLiteral("A\U000E0001\U000E0041B\U000E007F") << "AB"
                                        << "outputCompleted" << removed(3);
        QTest::newRow("zero width space, word joiner, BOM")
            << QStringLiteral("1\u200B2\u20603\uFEFF") << "123"
            << "outputCompleted" << removed(3);
        QTest::newRow("direction marks LRM, RLM, ALM") << QStringLiteral("a\u200Eb\u200Fc\u061C") << "abc"
                                                       << "outputCompleted" << removed(3);
        QTest::newRow("line and paragraph separators") << QStringLiteral("x\u2028y\u2029") << "xy"
                                                       << "outputCompleted" << removed(2);
        QTest::newRow("interlinear annotation, Mongolian vowel separator")
            << QStringLiteral("\uFFF9a\uFFFAb\uFFFB\u180E") << "ab"
            << "outputCompleted" << removed(4);
        // Scripts need the joiners.
        QTest::newRow("ZWNJ and ZWJ stay")
            << QStringLiteral("क्\u200Dष می\u200Cخواهم") << QStringLiteral("क्\u200Dष می\u200Cخواهم")
            << "outputCompleted" << pasted;
        // Neighbours of the removed ranges stay.
        QTest::newRow("neighbours stay")
            << QStringLiteral("~\u00a0\u2027\u202f\u2065\u206aЖ😀\u200A\u2061\u061B\u180F\uFFF8\uFFFC"
                              "\U000E0080\U000DFFFD")
            << QStringLiteral("~\u00a0\u2027\u202f\u2065\u206aЖ😀\u200A\u2061\u061B\u180F\uFFF8\uFFFC"
                              "\U000E0080\U000DFFFD")
            << "outputCompleted" << pasted;
        QTest::newRow("7089 characters")
            << QString(7089, u'7') << QString(7089, u'7') << "outputCompleted" << pasted;
        QTest::newRow("7089 characters beyond the BMP")
            << emoji(7089) << emoji(7089) << "outputCompleted" << pasted;
        QTest::newRow("7090 characters") << QString(7090, u'7') << ""
                                         << "outputFailed" << tooLong;
        QTest::newRow("64 KiB") << QString(65536, u'A') << ""
                                << "outputFailed" << tooLong;
    }
    void hostileCodesForTheKeyboard() {
        QFETCH(QString, code);
        QFETCH(QString, typed);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), code);
        QVERIFY(fixture.outputsDone());

        if (status == u"outputFailed") {
            QVERIFY(fixture.outputs->calls.isEmpty());
            QCOMPARE(receiver.lastError(), detail);
        } else {
            QCOMPARE(fixture.outputs->calls.size(), 1);
            QCOMPARE(fixture.outputs->calls.first().code, typed);
            QVERIFY(!receiver.hasLastError());
        }
        QCOMPARE(statusesOf(receiver), QStringList{status});
        QCOMPARE(codesOf(receiver), QStringList{code}); // the table keeps what came
        QCOMPARE(statusDetailOf(receiver, 0), detail);
    }

    // A replacement stored before replacements were checked keeps its place in the settings, but what it
    // adds to a code is filtered as the code is: its ESC and BEL are not typed.
    void storedReplacementWithControlCharactersIsFilteredAtOutput() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        const QString replacement = QStringLiteral("<\x1b[201~\a\u202e\U000E0041\tGS>");
        const Json stored = Json::array(
            {KeyboardCharacterRule(29, KeyboardCharacterAction::replaceWithText, replacement).toJson()});
        fixture.preferences->setString(QStringLiteral("receiver_keyboard_character_rules_v2"),
                                       QString::fromStdString(stored.dump()));
        ReceiverOutputNotifier& receiver = fixture.restored();
        QCOMPARE(receiver.state().keyboardCharacterRules().at(4).replacement(), replacement);

        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("01\x1d"
                                                                  "21"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->calls.size(), 1);
        QCOMPARE(
            fixture.outputs->calls.first().segments,
            QList<KeyboardOutputSegment>{KeyboardOutputSegment::ofText(QStringLiteral("01<[201~GS>21"))});
        QCOMPARE(statusesOf(receiver), QStringList{"outputCompleted"});
        // Not lost: the stored rule is as it was.
        QCOMPARE(receiver.state().keyboardCharacterRules().at(4).replacement(), replacement);
    }

    // Taking unsafe characters out leaves the seven rules to do what they are set to.
    void rulesStillApplyAroundRemovedCharacters() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        ReceiverOutputNotifier& receiver = fixture.restored();
        using Action = KeyboardCharacterAction;
        runSync(receiver.saveKeyboardSettings(
            {KeyboardCharacterRule(9, Action::tab), KeyboardCharacterRule(10, Action::enter),
             KeyboardCharacterRule(29, Action::replaceWithText, QStringLiteral("<GS>")),
             KeyboardCharacterRule(30, Action::remove)},
            true));
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A\tB\x1b\x1d\u202e"
                                                                  "C\x1e\x7f\n"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->calls.size(), 1);
        QCOMPARE(fixture.outputs->calls.first().code, QStringLiteral("A<tab>B<GS>C<enter><enter>"));
        QCOMPARE(statusDetailOf(receiver, 0), QStringLiteral("Вставлено. Удалены управляющие символы: 3"));
    }

    // Serial port and 1С get codes unchanged, but no longer ones than the keyboard.
    void lengthBoundForEveryOutput_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("kind");
        QTest::newRow("serial port") << "serialPort"
                                     << "serial";
        QTest::newRow("1C Native API") << "nativeApi"
                                       << "nativeApi";
        QTest::newRow("keyboard") << "keyboard"
                                  << "keyboard";
    }
    void lengthBoundForEveryOutput() {
        QFETCH(QString, mode);
        QFETCH(QString, kind);
        ReceiverFixture fixture;
        fixture.outputs->ports = QStringList{QStringLiteral("/dev/ttyS0")};
        fixture.preferences->setString(QStringLiteral("receiver_serial_port"), QStringLiteral("/dev/ttyS0"));
        fixture.preferences->setString(modeKey, mode);
        ReceiverOutputNotifier& receiver = fixture.restored();
        const QString unsafe = QStringLiteral("A\x1b") + QString(7087, u'7');
        fixture.deliverCode(QStringLiteral("m-1"), unsafe);
        fixture.deliverCode(QStringLiteral("m-2"), QString(7090, u'7'));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(statusesOf(receiver), (QStringList{"outputFailed", "outputCompleted"}));
        QCOMPARE(statusDetailOf(receiver, 0), tooLong);
        QCOMPARE(fixture.outputs->calls.size(), 1);
        QCOMPARE(fixture.outputs->calls.first().kind, kind);
        // Only keyboard output takes the unsafe characters out.
        QCOMPARE(fixture.outputs->calls.first().code,
                 kind == u"keyboard" ? QStringLiteral("A") + QString(7087, u'7') : unsafe);
    }

    // While an output is stalled, codes wait up to the bound; beyond it they become failed rows instead of
    // growing the queue, and there is room again once it has drained.
    void waitingOutputsAreBounded() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("nativeApi"));
        fixture.outputs->held << QStringLiteral("stalled");
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-0"), QStringLiteral("stalled")); // running, not waiting
        for (int i = 1; i <= ReceiverOutputNotifier::maxWaitingOutputs; ++i)
            fixture.deliverCode(QStringLiteral("m-%1").arg(i), QStringLiteral("code %1").arg(i));
        QCOMPARE(statusesOf(receiver).first(), QStringLiteral("pending"));
        QVERIFY(!receiver.hasLastError());

        fixture.deliverCode(QStringLiteral("m-over"), QStringLiteral("one too many"));
        const QString overflow = QStringLiteral("Не удалось вывести QR-код: очередь вывода переполнена");
        QCOMPARE(statusesOf(receiver).first(), QStringLiteral("outputFailed"));
        QCOMPARE(statusDetailOf(receiver, 0), overflow);
        QCOMPARE(receiver.lastError(), overflow);
        receiver.repeatOutput(serialOf(receiver, QStringLiteral("m-over")));
        QCOMPARE(statusesOf(receiver).first(), QStringLiteral("outputFailed"));

        fixture.outputs->release(QStringLiteral("stalled"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->codes().size(), 1 + ReceiverOutputNotifier::maxWaitingOutputs);
        QVERIFY(!fixture.outputs->codes().contains(QStringLiteral("one too many")));
        fixture.deliverCode(QStringLiteral("m-after"), QStringLiteral("after"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->codes().last(), QStringLiteral("after"));
        QCOMPARE(statusesOf(receiver).first(), QStringLiteral("outputCompleted"));
    }

    // A long code kept while the mode was none is refused when repeated, and the row says why.
    void repeatOfALongCodeIsRefused() {
        ReceiverFixture fixture;
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QString(8000, u'7'));
        QCOMPARE(statusesOf(receiver), QStringList{"received"});
        runSync(receiver.selectMode(Mode::keyboard));
        receiver.repeatOutput(serialOf(receiver, QStringLiteral("m-1")));
        QVERIFY(fixture.outputsDone());
        QVERIFY(fixture.outputs->calls.isEmpty());
        QCOMPARE(statusesOf(receiver), QStringList{"outputFailed"});
        QCOMPARE(receiver.entries()->at(0).outputMode(), Mode::keyboard);
        QCOMPARE(statusDetailOf(receiver, 0), tooLong);
        QCOMPARE(receiver.lastError(), tooLong);
    }
};

QTEST_GUILESS_MAIN(ReceiverOutputBoundsTest)
#include "tst_receiver_output_bounds.moc"
