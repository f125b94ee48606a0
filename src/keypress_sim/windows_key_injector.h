#pragma once

#ifdef _WIN32

#include "key_injector.h"

/// Key events on Windows through SendInput. Besides the common keys it carries out what only Windows
/// offers: function keys, Insert, Ctrl+] and single characters sent by code. Ctrl+V pastes.
class WindowsKeyInjector : public KeyInjector {
public:
    void sendKey(Key key, bool down) override;
    /// Ctrl+V.
    [[nodiscard]] KeyShortcut pasteShortcut() const override;
    [[nodiscard]] bool supportsWindowsOnlyOutput() const override { return true; }
    /// The character as a Unicode keystroke (a surrogate pair outside the Basic Multilingual Plane).
    void sendCharacter(char32_t code, bool down) override;
};

#endif
