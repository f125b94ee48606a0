#pragma once

#include <QList>
#include <memory>

/// The keys the keyboard emulator knows. The function keys, Insert and the right bracket serve only the
/// keys that Windows alone carries out.
enum class Key {
    keyA,
    keyB,
    keyC,
    keyD,
    keyE,
    keyF,
    keyG,
    keyH,
    keyI,
    keyJ,
    keyK,
    keyL,
    keyM,
    keyN,
    keyO,
    keyP,
    keyQ,
    keyR,
    keyS,
    keyT,
    keyU,
    keyV,
    keyW,
    keyX,
    keyY,
    keyZ,
    digit0,
    digit1,
    digit2,
    digit3,
    digit4,
    digit5,
    digit6,
    digit7,
    digit8,
    digit9,
    enter,
    tab,
    space,
    backspace,
    escape,
    commandLeft,
    commandRight,
    windowsLeft,
    windowsRight,
    shiftLeft,
    shiftRight,
    altLeft,
    altRight,
    controlLeft,
    controlRight,
    arrowLeft,
    arrowRight,
    arrowDown,
    arrowUp,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    insert,
    rightBracket,
};

/// A main key pressed while the modifiers are held, modifiers in press order.
struct KeyShortcut {
    Key key;
    QList<Key> modifiers;
};

/// Sends key events of one platform to whatever program has the keyboard focus. Methods throw a
/// Failure when an event cannot be sent.
class KeyInjector {
public:
    virtual ~KeyInjector();

    /// One key-down or key-up event.
    virtual void sendKey(Key key, bool down) = 0;
    /// The shortcut that pastes the clipboard on this platform.
    [[nodiscard]] virtual KeyShortcut pasteShortcut() const = 0;
    /// True where function keys, Insert, Ctrl+] and characters by code can be sent (Windows only).
    [[nodiscard]] virtual bool supportsWindowsOnlyOutput() const { return false; }
    /// One key-down or key-up event carrying a character by its code. Only where
    /// `supportsWindowsOnlyOutput()`; elsewhere it fails.
    virtual void sendCharacter(char32_t code, bool down);
};

/// The injector of the platform this program was built for: Quartz on macOS, SendInput on Windows,
/// XTest elsewhere.
[[nodiscard]] std::shared_ptr<KeyInjector> createPlatformKeyInjector();
