#pragma once

#include "keys.h"

#include <QCoroTask>
#include <QStringView>
#include <memory>

/// The way keyboard output reaches other programs on this system.
enum class KeyboardPath {
    macQuartz,
    windowsSendInput,
    x11XTest,
    /// The desktop's RemoteDesktop portal (GNOME, KDE).
    waylandPortal,
    /// The compositor's virtual keyboard protocol (sway and other wlroots compositors).
    waylandVirtualKeyboard,
    /// A Wayland session that offers neither.
    waylandUnavailable,
};

/// Sends key events of one platform to whatever program has the keyboard focus. Methods throw a
/// Failure when an event cannot be sent.
class KeyInjector {
public:
    virtual ~KeyInjector();

    /// Gets ready to send, before each output. Where the desktop must be asked first (a Wayland portal)
    /// this waits for its answer; fails with the reason when keys cannot reach other programs.
    virtual QCoro::Task<void> open();
    /// Waits until the events sent so far were taken by the system; fails when they were refused.
    virtual QCoro::Task<void> confirm();
    /// The way keys reach other programs, found out without asking the user. By default the one this build
    /// targets: Quartz, SendInput or XTest.
    virtual QCoro::Task<KeyboardPath> path();

    /// One key-down or key-up event.
    virtual void sendKey(Key key, bool down) = 0;
    /// The shortcut that pastes the clipboard on this platform.
    [[nodiscard]] virtual KeyShortcut pasteShortcut() const = 0;
    /// True where function keys, Insert, Ctrl+] and characters by code can be sent (Windows only).
    [[nodiscard]] virtual bool supportsWindowsOnlyOutput() const { return false; }
    /// One key-down or key-up event carrying a character by its code: a character code segment where
    /// `supportsWindowsOnlyOutput()`, a character of typed text where `typesText()`; elsewhere it fails.
    virtual void sendCharacter(char32_t code, bool down);

    /// True where text is typed character by character instead of pasted through the clipboard (Wayland,
    /// where a program in the background cannot set the clipboard for the focused one).
    [[nodiscard]] virtual bool typesText() const { return false; }
    /// Makes a leading part of `text` typable with `sendCharacter` and returns its length in UTF-16 units:
    /// the whole text, or less where the injector has room for fewer distinct characters at once. Never
    /// splits a surrogate pair; never 0 for a non-empty text.
    virtual qsizetype prepareText(QStringView text) { return text.size(); }
};

/// The injector of the platform this program was built for: Quartz on macOS, SendInput on Windows; on
/// Linux the Wayland paths in a Wayland session where the build has them, XTest otherwise.
[[nodiscard]] std::shared_ptr<KeyInjector> createPlatformKeyInjector();
