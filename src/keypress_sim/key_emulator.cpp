/*
 * Turns shortcuts, single characters and typed text into down and up events on a shared injector,
 * with timed pauses that let the event loop run. The three coroutines follow one pattern: copy the
 * injector and timings, run the sequence in a try block, keep the exception, release what may
 * still be held, then rethrow. The macOS key code table stands apart from this and needs no
 * emulator object. The providers at the end build the emulator from the injector and the timings.
 */
#include "key_emulator.h"

#include "base/failure.h"
#include "code_points.h"

#include <QCoroTimer>
#include <QTimer>
#include <exception>
#include <optional>
#include <stdexcept>

KeyEmulator::KeyEmulator(std::shared_ptr<KeyInjector> injector, ShortcutTimings timings)
    : m_injector(std::move(injector))
    , m_timings(timings) {
    // The methods dereference the injector without a check, so a null one is refused here.
    if (!m_injector)
        throw std::invalid_argument("KeyEmulator needs an injector");
}

// For Control and Shift with V the events are Control down, Shift down, V down, V up, Shift up,
// Control up. With the default timings the pauses add up to 20 + 20 + 30 + 20 + 20 + 20 + 80 = 210
// ms.
QCoro::Task<void> KeyEmulator::sendShortcut(Key key, QList<Key> modifiers) {
    // Copies, so the coroutine does not depend on this object after its first pause.
    const auto injector = m_injector;
    const ShortcutTimings timings = m_timings;
    // Kept until the cleanup is over, so an error while releasing keys cannot replace the first
    // one.
    std::exception_ptr failure;
    try {
        for (const Key modifier : modifiers) {
            injector->sendKey(modifier, true);
            co_await delayFor(timings.modifierDown);
        }
        injector->sendKey(key, true);
        co_await delayFor(timings.keyHold);
        injector->sendKey(key, false);
        co_await delayFor(timings.afterKey);
        for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it) {
            injector->sendKey(*it, false);
            co_await delayFor(timings.modifierUp);
        }
        co_await delayFor(timings.settle);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The failure may have come at any step, so every modifier and the key get an up event, even
    // those not yet pressed or already released. Each release has its own try block: one that
    // throws must not keep the others from being sent.
    for (const Key modifier : modifiers) {
        try {
            injector->sendKey(modifier, false);
        } catch (...) {
        }
    }
    try {
        injector->sendKey(key, false);
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

// Has no pause and no cleanup: a caller that sends a key down must also send it up.
void KeyEmulator::sendKeyByKey(Key key, bool down) {
    m_injector->sendKey(key, down);
}

// The default pauses total 30 + 20 + 80 = 130 ms.
QCoro::Task<void> KeyEmulator::sendCharacterCode(char32_t code) {
    const auto injector = m_injector;
    const ShortcutTimings timings = m_timings;
    std::exception_ptr failure;
    try {
        injector->sendCharacter(code, true);
        co_await delayFor(timings.keyHold);
        injector->sendCharacter(code, false);
        co_await delayFor(timings.afterKey);
        co_await delayFor(timings.settle);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The up event goes out whichever step failed, even when the down event itself threw.
    try {
        injector->sendCharacter(code, false);
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

// Works in rounds: the injector prepares a leading part, that part is typed, then the remainder is
// offered again. If it prepares 4 of 10 units, the first round types units 0 to 3, done becomes 4
// and the next round offers the last 6. An empty text sends nothing.
QCoro::Task<void> KeyEmulator::typeText(QString text) {
    const auto injector = m_injector;
    const ShortcutTimings timings = m_timings;
    std::optional<char32_t> held;
    std::exception_ptr failure;
    try {
        qsizetype done = 0;
        while (done < text.size()) {
            // The views point into text, which is a by-value parameter and so lives in the
            // coroutine frame across the pauses.
            const QStringView rest = QStringView(text).mid(done);
            const qsizetype ready = injector->prepareText(rest);
            // Zero would leave done where it is and the loop would never end; a negative length
            // would move it backwards.
            if (ready <= 0)
                throw std::logic_error("KeyEmulator::typeText: the injector prepared nothing");
            const QStringView part = rest.left(ready);
            // The loop header has no step because nextCodePoint advances index itself, by one unit
            // or by two for a surrogate pair.
            for (qsizetype index = 0; index < part.size();) {
                const char32_t character = nextCodePoint(part, index);
                injector->sendCharacter(character, true);
                // Set only once the down event has succeeded and cleared only after the up event,
                // so the cleanup releases a character just when its up event is still owed. A
                // failure during the pause finds it empty.
                held = character;
                injector->sendCharacter(character, false);
                held.reset();
                co_await delayFor(timings.betweenCharacters);
            }
            done += ready;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (held) {
        try {
            injector->sendCharacter(*held, false);
        } catch (...) {
        }
    }
    std::rethrow_exception(failure);
}

// The codes do not follow the alphabet or the digits (A is 0, B is 11, digit 5 is 23 but digit 6
// is 22), so they cannot be computed from the enum value.
std::uint16_t KeyEmulator::getKeyCode(Key key) {
    switch (key) {
    case Key::keyA:
        return 0;
    case Key::keyB:
        return 11;
    case Key::keyC:
        return 8;
    case Key::keyD:
        return 2;
    case Key::keyE:
        return 14;
    case Key::keyF:
        return 3;
    case Key::keyG:
        return 5;
    case Key::keyH:
        return 4;
    case Key::keyI:
        return 34;
    case Key::keyJ:
        return 38;
    case Key::keyK:
        return 40;
    case Key::keyL:
        return 37;
    case Key::keyM:
        return 46;
    case Key::keyN:
        return 45;
    case Key::keyO:
        return 31;
    case Key::keyP:
        return 35;
    case Key::keyQ:
        return 12;
    case Key::keyR:
        return 15;
    case Key::keyS:
        return 1;
    case Key::keyT:
        return 17;
    case Key::keyU:
        return 32;
    case Key::keyV:
        return 9;
    case Key::keyW:
        return 13;
    case Key::keyX:
        return 7;
    case Key::keyY:
        return 16;
    case Key::keyZ:
        return 6;
    case Key::digit0:
        return 29;
    case Key::digit1:
        return 18;
    case Key::digit2:
        return 19;
    case Key::digit3:
        return 20;
    case Key::digit4:
        return 21;
    case Key::digit5:
        return 23;
    case Key::digit6:
        return 22;
    case Key::digit7:
        return 26;
    case Key::digit8:
        return 28;
    case Key::digit9:
        return 25;
    case Key::enter:
        return 36;
    case Key::tab:
        return 48;
    case Key::space:
        return 49;
    case Key::backspace:
        return 51;
    case Key::escape:
        return 53;
    // Both names give the same code, so a shortcut written with the Windows key presses Command
    // here.
    case Key::commandLeft:
    case Key::windowsLeft:
        return 55;
    case Key::commandRight:
    case Key::windowsRight:
        return 54;
    case Key::shiftLeft:
        return 56;
    case Key::shiftRight:
        return 60;
    case Key::altLeft:
        return 58;
    case Key::altRight:
        return 61;
    case Key::controlLeft:
        return 59;
    case Key::controlRight:
        return 62;
    case Key::arrowLeft:
        return 123;
    case Key::arrowRight:
        return 124;
    case Key::arrowDown:
        return 125;
    case Key::arrowUp:
        return 126;
    case Key::f1:
        return 122;
    case Key::f2:
        return 120;
    case Key::f3:
        return 99;
    case Key::f4:
        return 118;
    case Key::f5:
        return 96;
    case Key::f6:
        return 97;
    case Key::f7:
        return 98;
    case Key::f8:
        return 100;
    case Key::f9:
        return 101;
    case Key::f10:
        return 109;
    case Key::f11:
        return 103;
    case Key::f12:
        return 111;
    case Key::insert:
        return 114; // Help sits where Insert is on Apple keyboards
    case Key::rightBracket:
        return 30;
    }
    // The switch has no default branch, so a compiler that checks enum coverage can warn about a
    // new Key without a case. At run time such a key ends here.
    throw std::invalid_argument("KeyEmulator::getKeyCode: key missing from the table");
}

const Provider<KeyInjector> keyInjectorProvider{QStringLiteral("keyInjectorProvider"),
                                                [](ProviderRef&) { return createPlatformKeyInjector(); }};

const Provider<ShortcutTimings> shortcutTimingsProvider{
    QStringLiteral("shortcutTimingsProvider"),
    [](ProviderRef&) { return std::make_shared<ShortcutTimings>(); }};

// The injector is shared with its provider, while the timings are copied when the emulator is
// created.
const Provider<KeyEmulator> keyEmulatorProvider{QStringLiteral("keyEmulatorProvider"), [](ProviderRef& ref) {
                                                    return std::make_shared<KeyEmulator>(
                                                        ref.read(keyInjectorProvider),
                                                        *ref.read(shortcutTimingsProvider));
                                                }};
