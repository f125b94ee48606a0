// Keyboard output into a native Wayland window of another process, under a headless sway of this test's
// own: the virtual keyboard types codes with Cyrillic, GS, characters beyond the Basic Multilingual Plane
// and more distinct characters than one keymap holds, exactly, with Tab and Enter where the character
// rules put them. Where sway cannot start, the test is skipped (exit 77) and says why.
#include "base/failure.h"
#include "features/receiver/keyboard_character_mapping.h"
#include "keypress_sim/key_emulator.h"
#include "keypress_sim/keyboard_output.h"
#include "keypress_sim/portal_key_injector.h"
#include "keypress_sim/virtual_keyboard_injector.h"
#include "keypress_sim/wayland_key_injector.h"
#include "paste_target.h"
#include "private_bus.h"
#include "support/run_sync.h"
#include "sway_compositor.h"

#include <QGuiApplication>
#include <QTest>
#include <cstdio>

namespace {

SwayCompositor* compositor = nullptr;

QList<KeyboardCharacterRule> rulesWith(int codeUnit, KeyboardCharacterAction action,
                                       const QString& replacement = {}) {
    QList<KeyboardCharacterRule> rules = defaultKeyboardCharacterRules(false);
    for (KeyboardCharacterRule& rule : rules) {
        if (rule.codeUnit() == codeUnit)
            rule = rule.copyWith(action, replacement);
    }
    return rules;
}

/// No pause between typed characters: the compositor must keep them in order by itself.
ShortcutTimings fastTimings() {
    ShortcutTimings timings;
    timings.betweenCharacters = Duration{0};
    return timings;
}

/// What the window received so far. The compositor has passed the events on when the output completes;
/// the window handles them in its own time, so tests wait for the expected text.
QString keysOf(PasteTarget& target) {
    const auto state = target.state();
    return state ? state->value(QStringLiteral("keys")).toString() : QStringLiteral("(no answer)");
}

} // namespace

Q_DECLARE_METATYPE(QList<KeyboardCharacterRule>)

class WaylandKeyboardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void codeArrivesExactly_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QList<KeyboardCharacterRule>>("rules");
        QTest::addColumn<bool>("appendEnter");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("area");
        QTest::addColumn<int>("returns");
        const auto defaults = defaultKeyboardCharacterRules(false);
        // Text fields drop typed control characters: GS arrives as a key press, the field keeps the rest.
        QTest::newRow("Cyrillic, GS, Latin tail, Enter after")
            << QStringLiteral("Привет\x1d"
                              "21ABC")
            << defaults << true
            << QStringLiteral("Привет\x1d"
                              "21ABC\r")
            << QStringLiteral("Привет21ABC") << QString() << 1;
        QTest::newRow("GS as text") << QStringLiteral("01046\x1d"
                                                      "21x")
                                    << rulesWith(29, KeyboardCharacterAction::replaceWithText, "<GS>")
                                    << false << QStringLiteral("01046<GS>21x")
                                    << QStringLiteral("01046<GS>21x") << QString() << 0;
        QTest::newRow("TAB as the Tab key")
            << QStringLiteral("01\t21") << rulesWith(9, KeyboardCharacterAction::tab) << true
            << QStringLiteral("01\t21\r") << QStringLiteral("01") << QStringLiteral("21\n") << 0;
        QTest::newRow("beyond the BMP, symbols")
            << QStringLiteral("😀 №5 © Ё") << defaults << false << QStringLiteral("😀 №5 © Ё")
            << QStringLiteral("😀 №5 © Ё") << QString() << 0;
        QString many;
        for (char16_t c = 0x4E00; c < 0x4E00 + 300; ++c)
            many += QChar(c);
        QTest::newRow("more characters than one keymap holds")
            << many << defaults << false << many << many << QString() << 0;
    }
    void codeArrivesExactly() {
        QFETCH(QString, code);
        QFETCH(QList<KeyboardCharacterRule>, rules);
        QFETCH(bool, appendEnter);
        QFETCH(QString, keys);
        QFETCH(QString, line);
        QFETCH(QString, area);
        QFETCH(int, returns);
        PasteTarget target(QStringLiteral(QUILL_PASTE_TARGET), compositor->clientEnvironment());
        QVERIFY(target.start());
        auto emulator = std::make_shared<KeyEmulator>(
            std::make_shared<VirtualKeyboardInjector>(compositor->socketPath()), fastTimings());
        runSync(emulateKeyboard(buildKeyboardOutputSegments(code, rules, appendEnter), emulator, nullptr));

        QTRY_COMPARE(keysOf(target), keys);
        const auto state = target.state();
        QVERIFY(state);
        QCOMPARE(state->value(QStringLiteral("line")).toString(), line);
        QCOMPARE(state->value(QStringLiteral("area")).toString(), area);
        QCOMPARE(state->value(QStringLiteral("returns")).toInt(), returns);
    }

    // Under "as is" a code's CR, LF, FS, GS, RS and US reach the window as the characters, on keys whose
    // keysym is the character's own: no Return or Linefeed key, so a CR in a code submits nothing.
    void controlCharactersAsIsArriveAsCharacters_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("appendEnter");
        QTest::addColumn<int>("returnKeys");
        QTest::newRow("CR") << QStringLiteral("\r") << false << 0;
        QTest::newRow("LF") << QStringLiteral("\n") << false << 0;
        QTest::newRow("FS") << QStringLiteral("\x1c") << false << 0;
        QTest::newRow("GS") << QStringLiteral("\x1d") << false << 0;
        QTest::newRow("RS") << QStringLiteral("\x1e") << false << 0;
        QTest::newRow("US") << QStringLiteral("\x1f") << false << 0;
        // The Enter the user asked for is still the Return key.
        QTest::newRow("CR, Enter after") << QStringLiteral("\r") << true << 1;
    }
    void controlCharactersAsIsArriveAsCharacters() {
        QFETCH(QString, control);
        QFETCH(bool, appendEnter);
        QFETCH(int, returnKeys);
        PasteTarget target(QStringLiteral(QUILL_PASTE_TARGET), compositor->clientEnvironment());
        QVERIFY(target.start());
        auto emulator = std::make_shared<KeyEmulator>(
            std::make_shared<VirtualKeyboardInjector>(compositor->socketPath()), fastTimings());
        const QString code = QStringLiteral("01") + control + QStringLiteral("21");
        runSync(emulateKeyboard(
            buildKeyboardOutputSegments(code, defaultKeyboardCharacterRules(false), appendEnter), emulator,
            nullptr));

        QTRY_COMPARE(keysOf(target), appendEnter ? code + QStringLiteral("\r") : code);
        const auto state = target.state();
        QVERIFY(state);
        const QStringList keysyms = state->value(QStringLiteral("keysyms")).toVariant().toStringList();
        QCOMPARE(keysyms.size(), appendEnter ? 6 : 5);
        QCOMPARE(keysyms.at(2), QString::number(0x01000000 + control.at(0).unicode(), 16));
        QCOMPARE(state->value(QStringLiteral("returnKeys")).toInt(), returnKeys);
        QCOMPARE(state->value(QStringLiteral("returns")).toInt(), returnKeys);
        // The field drops the control character; nothing moved the focus or ended the line.
        QCOMPARE(state->value(QStringLiteral("line")).toString(), QStringLiteral("0121"));
        QCOMPARE(state->value(QStringLiteral("area")).toString(), QString());
    }

    void unsupportedSegmentStopsTheTyping() {
        PasteTarget target(QStringLiteral(QUILL_PASTE_TARGET), compositor->clientEnvironment());
        QVERIFY(target.start());
        auto emulator = std::make_shared<KeyEmulator>(
            std::make_shared<VirtualKeyboardInjector>(compositor->socketPath()), fastTimings());
        const QList<KeyboardOutputSegment> segments{KeyboardOutputSegment::ofText(QStringLiteral("first")),
                                                    KeyboardOutputSegment::ofCharacterCode(29),
                                                    KeyboardOutputSegment::ofText(QStringLiteral("never"))};
        QString shown;
        try {
            runSync(emulateKeyboard(segments, emulator, nullptr));
        } catch (const UnsupportedFailure& failure) {
            shown = failure.displayText();
        }
        QCOMPARE(shown, QStringLiteral("Unsupported operation: Прямая передача управляющего символа доступна "
                                       "только на Windows"));
        QTRY_COMPARE(keysOf(target), QStringLiteral("first"));
    }

    void withoutPortalTheVirtualKeyboardIsChosen() {
        // A session bus without the portal, as on sway without a RemoteDesktop portal.
        PrivateBus bus;
        QVERIFY(bus.start());
        auto injector = std::make_shared<WaylandKeyInjector>(
            std::make_shared<PortalKeyInjector>(bus.connect(QStringLiteral("wayland-test")), nullptr),
            std::make_shared<VirtualKeyboardInjector>(compositor->socketPath()));
        QCOMPARE(runSync(injector->path()), KeyboardPath::waylandVirtualKeyboard);

        PasteTarget target(QStringLiteral(QUILL_PASTE_TARGET), compositor->clientEnvironment());
        QVERIFY(target.start());
        auto emulator = std::make_shared<KeyEmulator>(injector, fastTimings());
        runSync(emulateKeyboard(
            buildKeyboardOutputSegments(QStringLiteral("Код 7"), defaultKeyboardCharacterRules(false), true),
            emulator, nullptr));
        QTRY_COMPARE(keysOf(target), QStringLiteral("Код 7\r"));
        const auto state = target.state();
        QVERIFY(state);
        QCOMPARE(state->value(QStringLiteral("line")).toString(), QStringLiteral("Код 7"));
        QCOMPARE(state->value(QStringLiteral("returns")).toInt(), 1);
    }
};

int main(int argc, char** argv) {
    SwayCompositor sway;
    if (!sway.start()) {
        std::printf("SKIP: the Wayland keyboard test needs a headless sway, which could not start: %s\n",
                    qPrintable(sway.failure()));
        std::fflush(stdout);
        return 77;
    }
    compositor = &sway;
    QGuiApplication app(argc, argv);
    // A desktop's seat has a keyboard before any program starts, and programs bind it as they start. A
    // headless seat gets one with the first virtual keyboard: this one stays for the whole run.
    VirtualKeyboardInjector resident(sway.socketPath());
    try {
        runSync(resident.open());
    } catch (const Failure& failure) {
        std::printf("sway offers no virtual keyboard: %s\n", qPrintable(failure.displayText()));
        return 1;
    }
    WaylandKeyboardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland_keyboard.moc"
