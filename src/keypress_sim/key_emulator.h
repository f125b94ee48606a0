#pragma once

#include "base/registry.h"
#include "base/timing.h"
#include "key_injector.h"

#include <QCoroTask>
#include <QList>
#include <cstdint>
#include <memory>

/// The pauses of one shortcut, and between typed characters. The defaults are the production values.
struct ShortcutTimings {
    /// After each modifier goes down.
    Duration modifierDown{20};
    /// While the main key is held.
    Duration keyHold{30};
    /// After the main key comes up.
    Duration afterKey{20};
    /// After each modifier comes up.
    Duration modifierUp{20};
    /// After the whole shortcut, so the focused program can act on it (and fetch a pasted clipboard).
    Duration settle{80};
    /// After each typed character (where text is typed rather than pasted): short, since the events
    /// queue up in order at the focused program, but each one lets the event loop run.
    Duration betweenCharacters{2};
};

/// Presses keys and shortcuts through a platform injector, pausing between events without blocking the
/// event loop: the program that receives a paste asks this process's clipboard for the text meanwhile.
/// No key stays held down after a failure.
class KeyEmulator {
public:
    explicit KeyEmulator(std::shared_ptr<KeyInjector> injector, ShortcutTimings timings = {});

    /// Presses `key` while `modifiers` are held (pressed in list order, released in reverse). On failure
    /// releases every modifier and the main key, then passes the first failure on.
    QCoro::Task<void> sendShortcut(Key key, QList<Key> modifiers);
    /// One key-down or key-up event of `key`.
    void sendKeyByKey(Key key, bool down);
    /// Sends one character by its code as its own keystroke, where the injector can (Windows).
    QCoro::Task<void> sendCharacterCode(char32_t code);
    /// Types `text` one character after another (each down, then up), where the injector types text
    /// (Wayland). On failure releases the character held and passes the failure on.
    QCoro::Task<void> typeText(QString text);

    /// The macOS virtual key code of `key` (the kVK constants of the HIToolbox event header).
    [[nodiscard]] static std::uint16_t getKeyCode(Key key);

    [[nodiscard]] KeyInjector& injector() const { return *m_injector; }
    [[nodiscard]] const ShortcutTimings& timings() const { return m_timings; }

private:
    std::shared_ptr<KeyInjector> m_injector;
    ShortcutTimings m_timings;
};

/// The platform's key injector; one for the whole run.
extern const Provider<KeyInjector> keyInjectorProvider;
/// The pauses of a shortcut; tests shorten them.
extern const Provider<ShortcutTimings> shortcutTimingsProvider;
/// The keyboard emulator over `keyInjectorProvider`; one for the whole run.
extern const Provider<KeyEmulator> keyEmulatorProvider;
