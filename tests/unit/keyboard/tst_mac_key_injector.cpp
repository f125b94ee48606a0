// The macOS injector over fake Quartz functions: the exact events of a paste and an Enter, each event
// created with a null source, posted to the HID tap and released; and the key code table.
#include "keyboard_fakes.h"
#include "keypress_sim/mac_key_injector.h"
#include "support/run_sync.h"

#include <QTest>
#include <deque>

using namespace keyboard_test;

namespace {

// Stands in for the Quartz functions so that the exact events can be checked on any platform. The
// injector takes plain function pointers without a context argument, so the fakes reach the
// current test's record through the global pointer below, which must be set before the first event
// is created. An event passes from creation to posting to release, and each step marks the same
// Event. Breaches of the calling rules are collected as anomalies and compared with an empty list
// at the end. The key codes are tested separately, without any injector.
struct FakeQuartz {
    struct Event {
        std::uint16_t code = 0;
        bool down = false;
        int posted = 0;
        int released = 0;
    };
    // A deque, because push_back leaves references to existing elements valid. The injector holds
    // pointers to these events, which a growing vector would move.
    std::deque<Event> events;
    // Not owned. It points to the list the clipboard fake also writes to, so posted keys and
    // clipboard changes share one order.
    QStringList* log = nullptr;
    QStringList anomalies;
};
FakeQuartz* quartz = nullptr;

// Names the keys these tests expect. Any other code appears as its number, so a wrong key can be
// read directly from a failed comparison.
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

// The returned pointer is the handle the injector passes on to post and release. A flag above 1 is
// noted and the event is recorded as key up.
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
    // A real event may already be freed after its release, so release must come after posting.
    if (keyEvent->released)
        quartz->anomalies.append(QStringLiteral("posted after release"));
    ++keyEvent->posted;
    quartz->log->append(macKeyName(keyEvent->code) + (keyEvent->down ? " down" : " up"));
}

// Only counts, so a double release or a missing one shows up in the test. The object arrives as a
// const pointer, and the cast is needed to update the counter.
void fakeRelease(const void* object) {
    auto* keyEvent = static_cast<FakeQuartz::Event*>(const_cast<void*>(object));
    ++keyEvent->released;
}

void* failingCreateKeyboardEvent(void*, std::uint16_t, std::uint8_t) {
    return nullptr;
}

} // namespace

class MacKeyInjectorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // On macOS the paste shortcut uses Command instead of Ctrl, and the Enter segment arrives as
    // Return. The clipboard handling is the same as on the other platforms.
    void macPasteThenEnter() {
        QStringList log;
        FakeQuartz fake;
        fake.log = &log;
        quartz = &fake;
        auto injector = std::make_shared<MacKeyInjector>(
            MacKeyFunctions{fakeCreateKeyboardEvent, fakePostEvent, fakeRelease});
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        clipboard->content = textAndImage();

        runSync(emulateKeyboard(
            {KeyboardOutputSegment::ofText(QStringLiteral("ABC")), KeyboardOutputSegment::ofKey(Key::enter)},
            std::make_shared<KeyEmulator>(injector, noPauses), clipboard, Duration{0}));

        const QStringList expected{
            QStringLiteral("clipboard ABC"), QStringLiteral("Command down"),
            QStringLiteral("V down"),        QStringLiteral("V up"),
            QStringLiteral("Command up"),    QStringLiteral("Return down"),
            QStringLiteral("Return up"),     QStringLiteral("clipboard restored [text/plain,image/png]")};
        QCOMPARE(log, expected);
        QCOMPARE(clipboard->content.formats, textAndImage().formats);
        QCOMPARE(fake.anomalies, QStringList());
        // Posted once means no event was dropped or repeated; released once means neither a leak
        // nor a second release.
        for (const auto& event : fake.events) {
            QCOMPARE(event.posted, 1);
            QCOMPARE(event.released, 1);
        }
        // The record is a local variable, so the global must not keep pointing to it after the
        // test.
        quartz = nullptr;
    }

    // The first row has no functions at all. The second has all three, but creating an event
    // returns null. Both must end in a PlatformFailure.
    void macInjectorWithoutFunctionsFails_data() {
        QTest::addColumn<bool>("bound");
        QTest::newRow("functions not found") << false;
        QTest::newRow("event not created") << true;
    }
    // The global record is not set here. A null event must therefore stop the injector before it
    // posts, since fakePostEvent would dereference it.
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
    // Looking up the functions off macOS must give an incomplete set instead of failing, which
    // leads to the first case above.
    void macFunctionsAreAbsentElsewhere() {
        QVERIFY(!MacKeyFunctions::initMacFunctions().isComplete());
    }
#endif

    // The codes follow neither the alphabet nor the digits: Z is 6 and Q is 12, while 5 is 23 and
    // 6 is 22. They cannot be computed from the character. A has code 0, so 0 is a valid key and
    // cannot mean "no key".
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
};

QTEST_GUILESS_MAIN(MacKeyInjectorTest)
#include "tst_mac_key_injector.moc"
