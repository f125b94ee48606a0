// Keyboard output over fake injectors and a fake clipboard: the order of clipboard changes and key
// events, the unsupported segments, and the release of every key after a failure.
#include "core/failure.h"
#include "keypress_sim/key_emulator.h"
#include "keypress_sim/keyboard_output.h"
#include "keypress_sim/mac_key_injector.h"
#if defined(__linux__)
#include "keypress_sim/x11_key_injector.h"
#endif
#include "support/run_sync.h"

#include <QSet>
#include <QTest>
#include <deque>

namespace {

/// A clipboard in memory that writes each change to a shared log.
class LoggingClipboard : public Clipboard {
public:
    explicit LoggingClipboard(QStringList& log)
        : m_log(log) {}

    ClipboardSnapshot content;

    std::optional<QString> text() override {
        if (const auto bytes = content.data(QStringLiteral("text/plain")))
            return QString::fromUtf8(*bytes);
        return std::nullopt;
    }
    QCoro::Task<void> setText(QString text) override {
        m_log.append(QStringLiteral("clipboard ") + text);
        content.formats = {{QStringLiteral("text/plain"), text.toUtf8()}};
        co_return;
    }
    ClipboardSnapshot snapshot() override { return content; }
    QCoro::Task<void> restore(ClipboardSnapshot snapshot) override {
        QStringList formats;
        for (const auto& format : snapshot.formats)
            formats.append(format.first);
        m_log.append(QStringLiteral("clipboard restored [") + formats.join(QLatin1Char(',')) +
                     QLatin1Char(']'));
        content = std::move(snapshot);
        co_return;
    }

private:
    QStringList& m_log;
};

QString keyName(Key key) {
    switch (key) {
    case Key::keyV:
        return QStringLiteral("V");
    case Key::controlLeft:
        return QStringLiteral("Ctrl");
    case Key::shiftLeft:
        return QStringLiteral("Shift");
    case Key::enter:
        return QStringLiteral("Enter");
    case Key::tab:
        return QStringLiteral("Tab");
    case Key::f1:
        return QStringLiteral("F1");
    case Key::f8:
        return QStringLiteral("F8");
    case Key::f12:
        return QStringLiteral("F12");
    case Key::insert:
        return QStringLiteral("Insert");
    case Key::rightBracket:
        return QStringLiteral("]");
    default:
        return QStringLiteral("key%1").arg(static_cast<int>(key));
    }
}

/// Logs each key event; can fail once at a chosen event and tracks which keys are still held.
class RecordingInjector : public KeyInjector {
public:
    RecordingInjector(QStringList& log, bool windowsOnlyOutput)
        : m_log(log)
        , m_windowsOnlyOutput(windowsOnlyOutput) {}

    /// The event (as logged) that fails, once.
    QString failOnce;
    QSet<QString> held;

    void sendKey(Key key, bool down) override { record(keyName(key) + (down ? " down" : " up")); }
    KeyShortcut pasteShortcut() const override { return {Key::keyV, {Key::controlLeft}}; }
    bool supportsWindowsOnlyOutput() const override { return m_windowsOnlyOutput; }
    void sendCharacter(char32_t code, bool down) override {
        record(QStringLiteral("char%1").arg(static_cast<uint>(code)) + (down ? " down" : " up"));
    }

private:
    void record(const QString& event) {
        if (!failOnce.isEmpty() && event == failOnce) {
            failOnce.clear();
            m_log.append(event + " FAILED");
            throw PlatformFailure(QStringLiteral("injected"));
        }
        m_log.append(event);
        const QString key = event.section(QLatin1Char(' '), 0, 0);
        if (event.endsWith(QLatin1String(" down")))
            held.insert(key);
        else
            held.remove(key);
    }
    QStringList& m_log;
    bool m_windowsOnlyOutput;
};

/// What the fake Quartz functions saw.
struct FakeQuartz {
    struct Event {
        std::uint16_t code = 0;
        bool down = false;
        int posted = 0;
        int released = 0;
    };
    std::deque<Event> events;
    QStringList* log = nullptr;
    QStringList anomalies;
};
FakeQuartz* quartz = nullptr;

QString macKeyName(std::uint16_t code) {
    switch (code) {
    case 55:
        return QStringLiteral("Command");
    case 9:
        return QStringLiteral("V");
    case 36:
        return QStringLiteral("Return");
    case 48:
        return QStringLiteral("Tab");
    default:
        return QString::number(code);
    }
}

void* fakeCreateKeyboardEvent(void* source, std::uint16_t virtualKey, std::uint8_t keyDown) {
    if (source)
        quartz->anomalies.append(QStringLiteral("event with a source"));
    if (keyDown > 1)
        quartz->anomalies.append(QStringLiteral("key-down flag not 0 or 1"));
    quartz->events.push_back({virtualKey, keyDown == 1});
    return &quartz->events.back();
}

void fakePostEvent(std::uint32_t tap, void* event) {
    auto* keyEvent = static_cast<FakeQuartz::Event*>(event);
    if (tap != 0)
        quartz->anomalies.append(QStringLiteral("posted to tap %1").arg(tap));
    if (keyEvent->released)
        quartz->anomalies.append(QStringLiteral("posted after release"));
    ++keyEvent->posted;
    quartz->log->append(macKeyName(keyEvent->code) + (keyEvent->down ? " down" : " up"));
}

void fakeRelease(const void* object) {
    auto* keyEvent = static_cast<FakeQuartz::Event*>(const_cast<void*>(object));
    ++keyEvent->released;
}

void* failingCreateKeyboardEvent(void*, std::uint16_t, std::uint8_t) {
    return nullptr;
}

ClipboardSnapshot textAndImage() {
    return {{{QStringLiteral("text/plain"), QByteArrayLiteral("previous")},
             {QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n-image-bytes", 20)}}};
}

constexpr ShortcutTimings noPauses{Duration{0}, Duration{0}, Duration{0}, Duration{0}, Duration{0}};

using Segments = QList<KeyboardOutputSegment>;

} // namespace

Q_DECLARE_METATYPE(Key)
Q_DECLARE_METATYPE(KeyboardOutputSegment)
Q_DECLARE_METATYPE(ClipboardSnapshot)

class KeyboardOutputTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void macPasteThenEnter() {
        QStringList log;
        FakeQuartz fake;
        fake.log = &log;
        quartz = &fake;
        auto injector = std::make_shared<MacKeyInjector>(
            MacKeyFunctions{fakeCreateKeyboardEvent, fakePostEvent, fakeRelease});
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        clipboard->content = textAndImage();

        runSync(emulateKeyboard({KeyboardOutputSegment::ofText(QStringLiteral("ABC")),
                                 KeyboardOutputSegment::ofKey(KeyboardOutputKey::enter)},
                                std::make_shared<KeyEmulator>(injector, noPauses), clipboard, Duration{0}));

        const QStringList expected{
            QStringLiteral("clipboard ABC"), QStringLiteral("Command down"),
            QStringLiteral("V down"),        QStringLiteral("V up"),
            QStringLiteral("Command up"),    QStringLiteral("Return down"),
            QStringLiteral("Return up"),     QStringLiteral("clipboard restored [text/plain,image/png]")};
        QCOMPARE(log, expected);
        QCOMPARE(clipboard->content.formats, textAndImage().formats);
        QCOMPARE(fake.anomalies, QStringList());
        for (const auto& event : fake.events) {
            QCOMPARE(event.posted, 1);
            QCOMPARE(event.released, 1);
        }
        quartz = nullptr;
    }

    void macInjectorWithoutFunctionsFails_data() {
        QTest::addColumn<bool>("bound");
        QTest::newRow("functions not found") << false;
        QTest::newRow("event not created") << true;
    }
    void macInjectorWithoutFunctionsFails() {
        QFETCH(bool, bound);
        QStringList log;
        const MacKeyFunctions functions =
            bound ? MacKeyFunctions{failingCreateKeyboardEvent, fakePostEvent, fakeRelease}
                  : MacKeyFunctions{};
        auto emulator = std::make_shared<KeyEmulator>(std::make_shared<MacKeyInjector>(functions), noPauses);
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        clipboard->content = textAndImage();
        QVERIFY_THROWS_EXCEPTION(PlatformFailure,
                                 runSync(emulateKeyboard({KeyboardOutputSegment::ofText(QStringLiteral("A"))},
                                                         emulator, clipboard, Duration{0})));
        QCOMPARE(clipboard->content.formats, textAndImage().formats);
    }

#ifndef __APPLE__
    void macFunctionsAreAbsentElsewhere() {
        QVERIFY(!MacKeyFunctions::initMacFunctions().isComplete());
    }
#endif

    void keyCodes_data() {
        QTest::addColumn<Key>("key");
        QTest::addColumn<int>("code");
        QTest::newRow("A") << Key::keyA << 0;
        QTest::newRow("Q") << Key::keyQ << 12;
        QTest::newRow("V") << Key::keyV << 9;
        QTest::newRow("Z") << Key::keyZ << 6;
        QTest::newRow("0") << Key::digit0 << 29;
        QTest::newRow("1") << Key::digit1 << 18;
        QTest::newRow("5") << Key::digit5 << 23;
        QTest::newRow("6") << Key::digit6 << 22;
        QTest::newRow("enter") << Key::enter << 36;
        QTest::newRow("tab") << Key::tab << 48;
        QTest::newRow("windowsRight") << Key::windowsRight << 54;
        QTest::newRow("altRight") << Key::altRight << 61;
        QTest::newRow("controlLeft") << Key::controlLeft << 59;
        QTest::newRow("arrowUp") << Key::arrowUp << 126;
    }
    void keyCodes() {
        QFETCH(Key, key);
        QFETCH(int, code);
        QCOMPARE(KeyEmulator::getKeyCode(key), code);
    }

    void unsupportedSegmentStops_data() {
        QTest::addColumn<KeyboardOutputSegment>("unsupported");
        QTest::addColumn<QString>("message");
        const QString characterText =
            QStringLiteral("Прямая передача управляющего символа доступна только на Windows");
        const QString keyText = QStringLiteral("Выбранная специальная клавиша доступна только на Windows");
        QTest::newRow("character code") << KeyboardOutputSegment::ofCharacterCode(29) << characterText;
        QTest::newRow("f1") << KeyboardOutputSegment::ofKey(KeyboardOutputKey::f1) << keyText;
        QTest::newRow("f8") << KeyboardOutputSegment::ofKey(KeyboardOutputKey::f8) << keyText;
        QTest::newRow("f12") << KeyboardOutputSegment::ofKey(KeyboardOutputKey::f12) << keyText;
        QTest::newRow("insert") << KeyboardOutputSegment::ofKey(KeyboardOutputKey::insert) << keyText;
        QTest::newRow("ctrl+]") << KeyboardOutputSegment::ofKey(KeyboardOutputKey::ctrlRightBracket)
                                << keyText;
    }
    void unsupportedSegmentStops() {
        QFETCH(KeyboardOutputSegment, unsupported);
        QFETCH(QString, message);
        QStringList log;
        auto injector = std::make_shared<RecordingInjector>(log, false);
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        clipboard->content = textAndImage();
        const Segments segments{KeyboardOutputSegment::ofText(QStringLiteral("01")),
                                KeyboardOutputSegment::ofKey(KeyboardOutputKey::tab), unsupported,
                                KeyboardOutputSegment::ofText(QStringLiteral("21"))};

        QString shown;
        try {
            runSync(emulateKeyboard(segments, std::make_shared<KeyEmulator>(injector, noPauses), clipboard,
                                    Duration{0}));
        } catch (const UnsupportedFailure& failure) {
            shown = failure.displayText();
        }
        QCOMPARE(shown, QStringLiteral("Unsupported operation: ") + message);
        const QStringList expected{
            QStringLiteral("clipboard 01"), QStringLiteral("Ctrl down"),
            QStringLiteral("V down"),       QStringLiteral("V up"),
            QStringLiteral("Ctrl up"),      QStringLiteral("Tab down"),
            QStringLiteral("Tab up"),       QStringLiteral("clipboard restored [text/plain,image/png]")};
        QCOMPARE(log, expected);
        QCOMPARE(clipboard->content.formats, textAndImage().formats);
    }

    void windowsOnlySegmentsAreSentWhereSupported() {
        QStringList log;
        auto injector = std::make_shared<RecordingInjector>(log, true);
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        const Segments segments{KeyboardOutputSegment::ofText(QStringLiteral("01")),
                                KeyboardOutputSegment::ofCharacterCode(29),
                                KeyboardOutputSegment::ofKey(KeyboardOutputKey::f1),
                                KeyboardOutputSegment::ofKey(KeyboardOutputKey::f8),
                                KeyboardOutputSegment::ofKey(KeyboardOutputKey::f12),
                                KeyboardOutputSegment::ofKey(KeyboardOutputKey::insert),
                                KeyboardOutputSegment::ofKey(KeyboardOutputKey::ctrlRightBracket),
                                KeyboardOutputSegment{}};

        runSync(emulateKeyboard(segments, std::make_shared<KeyEmulator>(injector, noPauses), clipboard,
                                Duration{0}));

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
        QVERIFY(clipboard->content.isEmpty());
    }

    void clipboardContentComesBack_data() {
        QTest::addColumn<ClipboardSnapshot>("previous");
        QTest::addColumn<Segments>("segments");
        const Segments oneText{KeyboardOutputSegment::ofText(QStringLiteral("code"))};
        const ClipboardSnapshot image{{{QStringLiteral("image/png"), QByteArrayLiteral("png")}}};
        const ClipboardSnapshot rich{{{QStringLiteral("text/html"), QByteArrayLiteral("<b>x</b>")},
                                      {QStringLiteral("text/plain"), QByteArrayLiteral("x")}}};
        QTest::newRow("image only") << image << oneText;
        QTest::newRow("rich text") << rich << oneText;
        QTest::newRow("empty") << ClipboardSnapshot{} << oneText;
        QTest::newRow("no segments") << rich << Segments{};
    }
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

    void keysAloneLeaveClipboardAlone() {
        QStringList log;
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        clipboard->content = textAndImage();
        auto emulator =
            std::make_shared<KeyEmulator>(std::make_shared<RecordingInjector>(log, false), noPauses);
        runSync(emulateKeyboard({KeyboardOutputSegment::ofKey(KeyboardOutputKey::tab),
                                 KeyboardOutputSegment::ofKey(KeyboardOutputKey::enter)},
                                emulator, clipboard, Duration{0}));
        const QStringList expected{QStringLiteral("Tab down"), QStringLiteral("Tab up"),
                                   QStringLiteral("Enter down"), QStringLiteral("Enter up")};
        QCOMPARE(log, expected);
    }

#if defined(__linux__)
    void x11WithoutDisplayFailsClearly() {
        const QByteArray display = qgetenv("DISPLAY");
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
        if (!display.isNull())
            qputenv("DISPLAY", display);
        QCOMPARE(shown, QStringLiteral("Эмуляция клавиатуры недоступна: нет подключения к X-серверу"));
        QCOMPARE(clipboard->content.formats, textAndImage().formats);
    }
#endif

    void failureInShortcutReleasesEveryKey_data() {
        QTest::addColumn<QString>("failingEvent");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("second modifier down")
            << QStringLiteral("Shift down")
            << QStringList{"Ctrl down", "Shift down FAILED", "Ctrl up", "Shift up", "V up"};
        QTest::newRow("main key down")
            << QStringLiteral("V down")
            << QStringList{"Ctrl down", "Shift down", "V down FAILED", "Ctrl up", "Shift up", "V up"};
        QTest::newRow("main key up") << QStringLiteral("V up")
                                     << QStringList{"Ctrl down", "Shift down", "V down", "V up FAILED",
                                                    "Ctrl up",   "Shift up",   "V up"};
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
        QCOMPARE(shown, QStringLiteral("injected"));
        QCOMPARE(log, expected);
        QCOMPARE(injector->held, QSet<QString>());
    }

    void failedPasteRestoresClipboard() {
        QStringList log;
        auto injector = std::make_shared<RecordingInjector>(log, false);
        injector->failOnce = QStringLiteral("V down");
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        clipboard->content = textAndImage();
        QVERIFY_THROWS_EXCEPTION(
            PlatformFailure, runSync(emulateKeyboard({KeyboardOutputSegment::ofText(QStringLiteral("A")),
                                                      KeyboardOutputSegment::ofKey(KeyboardOutputKey::enter)},
                                                     std::make_shared<KeyEmulator>(injector, noPauses),
                                                     clipboard, Duration{0})));
        QCOMPARE(log.last(), QStringLiteral("clipboard restored [text/plain,image/png]"));
        QVERIFY(!log.contains(QStringLiteral("Enter down")));
        QCOMPARE(injector->held, QSet<QString>());
    }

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

QTEST_GUILESS_MAIN(KeyboardOutputTest)
#include "tst_keyboard_output.moc"
