// Keyboard output over a fake injector and a fake clipboard: the order of clipboard changes and key
// events, the unsupported segments, the keys only Windows sends, and the release of every key after a
// failure.
#include "keyboard_fakes.h"
#if defined(__linux__)
#include "keypress_sim/x11_key_injector.h"
#endif
#include "support/run_sync.h"

#include <QTest>

using namespace keyboard_test;

// Runs keyboard output to completion with runSync and compares what the fakes recorded. In most
// tests the injector and the clipboard write to one shared QStringList, so key events and
// clipboard changes form a single sequence whose order can be checked entry by entry. The list is
// declared before the fakes, so it outlives them. Most cases go through emulateKeyboard; the
// shortcut failures call KeyEmulator::sendShortcut directly, and the last test only reads registry
// values. After a failure the checks turn to what must hold afterwards: the earlier clipboard
// content is back and the injector's held set is empty.
class KeyboardOutputTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unsupportedSegmentStops_data() {
        QTest::addColumn<KeyboardOutputSegment>("unsupported");
        QTest::addColumn<QString>("message");
        // Character codes and special keys are refused with different texts, so each row carries
        // the message it expects.
        const QString characterText =
            QStringLiteral("Прямая передача управляющего символа доступна только на Windows");
        const QString keyText = QStringLiteral("Выбранная специальная клавиша доступна только на Windows");
        QTest::newRow("character code") << KeyboardOutputSegment::ofCharacterCode(29) << characterText;
        QTest::newRow("f1") << KeyboardOutputSegment::ofKey(Key::f1) << keyText;
        QTest::newRow("f8") << KeyboardOutputSegment::ofKey(Key::f8) << keyText;
        QTest::newRow("f12") << KeyboardOutputSegment::ofKey(Key::f12) << keyText;
        QTest::newRow("insert") << KeyboardOutputSegment::ofKey(Key::insert) << keyText;
        // The row with a modifier also shows that refusal precedes any key press: the expected log
        // has no second "Ctrl down" after the Tab.
        QTest::newRow("ctrl+]") << KeyboardOutputSegment::ofKey(Key::rightBracket, {Key::controlLeft})
                                << keyText;
    }
    // The refused segment is third of four. The text and the Tab before it must already have been
    // sent, and "21" after it must not appear, so segments are handled one at a time rather than
    // all checked up front.
    void unsupportedSegmentStops() {
        QFETCH(KeyboardOutputSegment, unsupported);
        QFETCH(QString, message);
        QStringList log;
        // With false the injector does not take the Windows-only segments;
        // windowsOnlySegmentsAreSentWhereSupported passes true and gets them sent.
        auto injector = std::make_shared<RecordingInjector>(log, false);
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        clipboard->content = textAndImage();
        const Segments segments{KeyboardOutputSegment::ofText(QStringLiteral("01")),
                                KeyboardOutputSegment::ofKey(Key::tab), unsupported,
                                KeyboardOutputSegment::ofText(QStringLiteral("21"))};

        // Stays empty if nothing is thrown, so a run that wrongly succeeds fails at the message
        // comparison.
        QString shown;
        try {
            runSync(emulateKeyboard(segments, std::make_shared<KeyEmulator>(injector, noPauses), clipboard,
                                    Duration{0}));
        } catch (const UnsupportedFailure& failure) {
            shown = failure.displayText();
        }
        QCOMPARE(shown, QStringLiteral("Unsupported operation: ") + message);
        // Text is pasted: it goes to the clipboard, then V is pressed inside Ctrl. The restore
        // comes once, at the very end and not right after the paste, and it happens although the
        // output stopped with an exception.
        const QStringList expected{
            QStringLiteral("clipboard 01"), QStringLiteral("Ctrl down"),
            QStringLiteral("V down"),       QStringLiteral("V up"),
            QStringLiteral("Ctrl up"),      QStringLiteral("Tab down"),
            QStringLiteral("Tab up"),       QStringLiteral("clipboard restored [text/plain,image/png]")};
        QCOMPARE(log, expected);
        // The log names only the formats that were restored; this also compares their bytes.
        QCOMPARE(clipboard->content.formats, textAndImage().formats);
    }

    void windowsOnlySegmentsAreSentWhereSupported() {
        QStringList log;
        auto injector = std::make_shared<RecordingInjector>(log, true);
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        // The last segment is default-constructed and leaves no entry in the expected log, so an
        // empty segment is passed over without an error.
        const Segments segments{KeyboardOutputSegment::ofText(QStringLiteral("01")),
                                KeyboardOutputSegment::ofCharacterCode(29),
                                KeyboardOutputSegment::ofKey(Key::f1),
                                KeyboardOutputSegment::ofKey(Key::f8),
                                KeyboardOutputSegment::ofKey(Key::f12),
                                KeyboardOutputSegment::ofKey(Key::insert),
                                KeyboardOutputSegment::ofKey(Key::rightBracket, {Key::controlLeft}),
                                KeyboardOutputSegment{}};

        runSync(emulateKeyboard(segments, std::make_shared<KeyEmulator>(injector, noPauses), clipboard,
                                Duration{0}));

        // The paste takes 5 entries, the character code and the four plain keys 2 each, the
        // shortcut 4 and the restore 1, 20 in all. The character code is sent as a key of its own,
        // without the clipboard or a modifier.
        const QStringList expected{QStringLiteral("clipboard 01"), QStringLiteral("Ctrl down"),
                                   QStringLiteral("V down"),       QStringLiteral("V up"),
                                   QStringLiteral("Ctrl up"),      QStringLiteral("char29 down"),
                                   QStringLiteral("char29 up"),    QStringLiteral("F1 down"),
                                   QStringLiteral("F1 up"),        QStringLiteral("F8 down"),
                                   QStringLiteral("F8 up"),        QStringLiteral("F12 down"),
                                   QStringLiteral("F12 up"),       QStringLiteral("Insert down"),
                                   QStringLiteral("Insert up"),    QStringLiteral("Ctrl down"),
                                   QStringLiteral("] down"),       QStringLiteral("] up"),
                                   QStringLiteral("Ctrl up"),      QStringLiteral("clipboard restored []")};
        QCOMPARE(log, expected);
        // The clipboard started out empty, so restoring it means emptying it again; "01" must not
        // stay behind.
        QVERIFY(clipboard->content.isEmpty());
    }

    void clipboardContentComesBack_data() {
        QTest::addColumn<ClipboardSnapshot>("previous");
        QTest::addColumn<Segments>("segments");
        const Segments oneText{KeyboardOutputSegment::ofText(QStringLiteral("code"))};
        // There is no text format here, so saving and restoring only plain text would lose this
        // content.
        const ClipboardSnapshot image{{{QStringLiteral("image/png"), QByteArrayLiteral("png")}}};
        const ClipboardSnapshot rich{{{QStringLiteral("text/html"), QByteArrayLiteral("<b>x</b>")},
                                      {QStringLiteral("text/plain"), QByteArrayLiteral("x")}}};
        QTest::newRow("image only") << image << oneText;
        QTest::newRow("rich text") << rich << oneText;
        QTest::newRow("empty") << ClipboardSnapshot{} << oneText;
        // Nothing is pasted in this row. The clipboard starts filled so that a needless clear
        // would show.
        QTest::newRow("no segments") << rich << Segments{};
    }
    // Compares the final content and not the log, so the rows hold whether or not a restore was
    // needed.
    void clipboardContentComesBack() {
        QFETCH(ClipboardSnapshot, previous);
        QFETCH(Segments, segments);
        QStringList log;
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        clipboard->content = previous;
        auto emulator =
            std::make_shared<KeyEmulator>(std::make_shared<RecordingInjector>(log, false), noPauses);
        runSync(emulateKeyboard(segments, emulator, clipboard, Duration{0}));
        QCOMPARE(clipboard->content.formats, previous.formats);
    }

    // The exact log has neither a clipboard change nor a restore entry. Saving and restoring
    // therefore belongs to text segments, and output made of keys alone must not rewrite the
    // user's clipboard.
    void keysAloneLeaveClipboardAlone() {
        QStringList log;
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        clipboard->content = textAndImage();
        auto emulator =
            std::make_shared<KeyEmulator>(std::make_shared<RecordingInjector>(log, false), noPauses);
        runSync(emulateKeyboard(
            {KeyboardOutputSegment::ofKey(Key::tab), KeyboardOutputSegment::ofKey(Key::enter)}, emulator,
            clipboard, Duration{0}));
        const QStringList expected{QStringLiteral("Tab down"), QStringLiteral("Tab up"),
                                   QStringLiteral("Enter down"), QStringLiteral("Enter up")};
        QCOMPARE(log, expected);
    }

#if defined(__linux__)
    // Uses the real X11 injector, which has to report a missing display as a PlatformFailure with
    // a readable message.
    void x11WithoutDisplayFailsClearly() {
        // qgetenv returns a null array for an unset variable and an empty one for a variable set
        // to nothing. The isNull test below relies on this, so an unset DISPLAY stays unset.
        const QByteArray display = qgetenv("DISPLAY");
        // Removed before the injector is created, so no display is found whether it connects at
        // construction or at the first key.
        qunsetenv("DISPLAY");
        QStringList log;
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        clipboard->content = textAndImage();
        auto emulator = std::make_shared<KeyEmulator>(std::make_shared<X11KeyInjector>(), noPauses);
        QString shown;
        try {
            runSync(emulateKeyboard({KeyboardOutputSegment::ofText(QStringLiteral("A"))}, emulator, clipboard,
                                    Duration{0}));
        } catch (const PlatformFailure& failure) {
            shown = failure.displayText();
        }
        // Put back before the comparisons, because a failing QCOMPARE returns from the function at
        // once and later tests would run without DISPLAY.
        if (!display.isNull())
            qputenv("DISPLAY", display);
        QCOMPARE(shown, QStringLiteral("Эмуляция клавиатуры недоступна: нет подключения к X-серверу"));
        QCOMPARE(clipboard->content.formats, textAndImage().formats);
    }
#endif

    // Each row names the event that fails and the whole log. The last three entries are the same
    // everywhere: after a failure every key of the shortcut is released, modifiers first and then
    // the main key, whether or not it had been pressed. In the first row "V up" is sent although V
    // never went down.
    void failureInShortcutReleasesEveryKey_data() {
        QTest::addColumn<QString>("failingEvent");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("second modifier down")
            << QStringLiteral("Shift down")
            << QStringList{"Ctrl down", "Shift down FAILED", "Ctrl up", "Shift up", "V up"};
        QTest::newRow("main key down")
            << QStringLiteral("V down")
            << QStringList{"Ctrl down", "Shift down", "V down FAILED", "Ctrl up", "Shift up", "V up"};
        // V up appears twice: the failed attempt, then the one from the release, which succeeds
        // because the injector fails only once.
        QTest::newRow("main key up") << QStringLiteral("V up")
                                     << QStringList{"Ctrl down", "Shift down", "V down", "V up FAILED",
                                                    "Ctrl up",   "Shift up",   "V up"};
        // On the normal path modifiers go up in reverse order, so Shift fails while Ctrl is still
        // down. The release then runs in press order: Ctrl, Shift, V.
        QTest::newRow("modifier up") << QStringLiteral("Shift up")
                                     << QStringList{"Ctrl down",       "Shift down", "V down",   "V up",
                                                    "Shift up FAILED", "Ctrl up",    "Shift up", "V up"};
    }
    void failureInShortcutReleasesEveryKey() {
        QFETCH(QString, failingEvent);
        QFETCH(QStringList, expected);
        QStringList log;
        auto injector = std::make_shared<RecordingInjector>(log, false);
        injector->failOnce = failingEvent;
        KeyEmulator emulator(injector, noPauses);

        QString shown;
        try {
            runSync(emulator.sendShortcut(Key::keyV, {Key::controlLeft, Key::shiftLeft}));
        } catch (const Failure& failure) {
            shown = failure.displayText();
        }
        // The caller must see the first error, not something raised by the releases that follow
        // it.
        QCOMPARE(shown, QStringLiteral("injected"));
        QCOMPARE(log, expected);
        QCOMPARE(injector->held, QSet<QString>());
    }

    // Fails in the middle of the paste shortcut, when the clipboard already holds the text to be
    // pasted.
    void failedPasteRestoresClipboard() {
        QStringList log;
        auto injector = std::make_shared<RecordingInjector>(log, false);
        injector->failOnce = QStringLiteral("V down");
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        clipboard->content = textAndImage();
        QVERIFY_THROWS_EXCEPTION(PlatformFailure,
                                 runSync(emulateKeyboard({KeyboardOutputSegment::ofText(QStringLiteral("A")),
                                                          KeyboardOutputSegment::ofKey(Key::enter)},
                                                         std::make_shared<KeyEmulator>(injector, noPauses),
                                                         clipboard, Duration{0})));
        // Being the last entry, the restore also comes after the releases of Ctrl and V.
        QCOMPARE(log.last(), QStringLiteral("clipboard restored [text/plain,image/png]"));
        QVERIFY(!log.contains(QStringLiteral("Enter down")));
        QCOMPARE(injector->held, QSet<QString>());
    }

    // The other tests replace the pauses to run without waiting, so the values used in real output
    // are pinned down here. Changing a default means changing this test too.
    void registryEntriesHoldProductionPauses() {
        Registry registry;
        const auto timings = registry.read(shortcutTimingsProvider);
        QCOMPARE(timings->modifierDown, Duration{20});
        QCOMPARE(timings->keyHold, Duration{30});
        QCOMPARE(timings->afterKey, Duration{20});
        QCOMPARE(timings->modifierUp, Duration{20});
        QCOMPARE(timings->settle, Duration{80});
        QCOMPARE(*registry.read(keyboardPastePauseProvider), Duration{50});
    }
};

// Creates a QCoreApplication without a GUI, so the tests run without a display. The moc include
// below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(KeyboardOutputTest)
#include "tst_keyboard_output.moc"
