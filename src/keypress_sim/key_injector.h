#pragma once

#include "keys.h"

#include <memory>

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
