#pragma once

#include "keys.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringView>
#include <cstdint>

/// The keymap a virtual keyboard uploads: every `Key` on a fixed keycode, then the characters of the text
/// being typed, one keysym per keycode and one level per key, so no modifier is ever needed to type a
/// character, whatever layout the user has. Keycodes stay within 9..255, which programs under Xwayland
/// also accept; a text with more distinct characters than that room is typed in parts.
class VirtualKeymap {
public:
    /// XKB keycodes; a Wayland key event carries the keycode less 8 (the evdev code).
    static constexpr std::uint32_t firstKeycode = 9;
    static constexpr std::uint32_t lastKeycode = 255;

    VirtualKeymap();

    /// How many characters fit beside the fixed keys.
    [[nodiscard]] static qsizetype characterRoom();

    /// Makes the longest leading part of `text` whose characters fit typable and returns its length in
    /// UTF-16 units. True in `changed` when the keymap had to change (it must be uploaded again). Throws a
    /// PlatformFailure for a character no keysym carries (an unpaired surrogate, a noncharacter).
    qsizetype assign(QStringView text, bool& changed);

    /// The XKB keycode of a key, or of a character of the assigned text; 0 when it has none.
    [[nodiscard]] std::uint32_t keycodeOf(Key key) const;
    [[nodiscard]] std::uint32_t keycodeOf(char32_t character) const;
    /// The keysym that types `character`; for a control character other than TAB its Unicode keysym
    /// (U+000D as 0x100000D), never a function key such as Return or Linefeed. Throws a PlatformFailure where
    /// there is none (an unpaired surrogate, a noncharacter).
    [[nodiscard]] static std::uint32_t keysymOfCharacter(char32_t character);
    /// The real-modifier mask a modifier key sets (Shift, Control, Mod1, Mod4); 0 for other keys.
    [[nodiscard]] static std::uint32_t modifierMaskOf(Key key);

    /// The keymap in the XKB text format (keymap_format xkb_v1), without includes, so it compiles the same
    /// in the compositor and in the focused program.
    [[nodiscard]] QByteArray text() const;

private:
    QList<char32_t> m_characters;
    QHash<char32_t, std::uint32_t> m_characterKeycodes;
};
