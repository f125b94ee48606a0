#include "virtual_keymap.h"

#include "base/failure.h"
#include "code_points.h"
#include "key_keysyms.h"

#include <QSet>
#include <xkbcommon/xkbcommon.h>

namespace {

constexpr int keyCount() {
    return static_cast<int>(Key::rightBracket) + 1;
}

/// Where XKB's directly encoded Unicode keysyms start.
constexpr std::uint32_t unicodeKeysymOffset = 0x01000000;

QByteArray keyName(std::uint32_t keycode) {
    return "<I" + QByteArray::number(keycode) + '>';
}

} // namespace

std::uint32_t VirtualKeymap::keysymOfCharacter(char32_t character) {
    // Older libxkbcommon gives surrogates and noncharacters a keysym that types nothing.
    const bool typable = !(character >= 0xD800 && character <= 0xDFFF) &&
                         !(character >= 0xFDD0 && character <= 0xFDEF) && (character & 0xFFFE) != 0xFFFE &&
                         character <= 0x10FFFF;
    // A control character is typed as the character, never as the key its code names (CR as Return, LF as
    // Linefeed, ESC, BackSpace, Delete): the Unicode keysym carries the character without the key's meaning,
    // so a CR in a code submits no form. TAB stays the Tab key, as a scanner's TAB moves to the next field.
    if ((character < 0x20 && character != U'\t') || character == 0x7F)
        return unicodeKeysymOffset | character;
    const xkb_keysym_t keysym = typable ? xkb_utf32_to_keysym(character) : XKB_KEY_NoSymbol;
    if (keysym == XKB_KEY_NoSymbol)
        throw PlatformFailure(QStringLiteral("Wayland: символ U+%1 нельзя ввести с клавиатуры")
                                  .arg(QString::number(static_cast<uint>(character), 16)
                                           .toUpper()
                                           .rightJustified(4, QLatin1Char('0'))));
    return keysym;
}

VirtualKeymap::VirtualKeymap() = default;

qsizetype VirtualKeymap::characterRoom() {
    return static_cast<qsizetype>(lastKeycode - firstKeycode + 1) - keyCount();
}

qsizetype VirtualKeymap::assign(QStringView text, bool& changed) {
    changed = false;
    QList<char32_t> distinct;
    QSet<char32_t> seen;
    qsizetype covered = 0;
    for (qsizetype index = 0; index < text.size();) {
        const char32_t character = nextCodePoint(text, index);
        const qsizetype end = index;
        if (!seen.contains(character)) {
            if (distinct.size() == characterRoom())
                break;
            (void)keysymOfCharacter(character); // fails early for a character without a keysym
            seen.insert(character);
            distinct.append(character);
        }
        covered = end;
    }
    for (const char32_t character : std::as_const(distinct)) {
        if (!m_characterKeycodes.contains(character)) {
            changed = true;
            break;
        }
    }
    if (!changed)
        return covered;
    m_characters = distinct;
    m_characterKeycodes.clear();
    for (qsizetype i = 0; i < m_characters.size(); ++i)
        m_characterKeycodes.insert(m_characters.at(i),
                                   firstKeycode + static_cast<std::uint32_t>(keyCount() + i));
    return covered;
}

std::uint32_t VirtualKeymap::keycodeOf(Key key) const {
    return firstKeycode + static_cast<std::uint32_t>(key);
}

std::uint32_t VirtualKeymap::keycodeOf(char32_t character) const {
    return m_characterKeycodes.value(character, 0);
}

std::uint32_t VirtualKeymap::modifierMaskOf(Key key) {
    // The fixed indices XKB gives the real modifiers: Shift 0, Control 2, Mod1 3, Mod4 6.
    switch (key) {
    case Key::shiftLeft:
    case Key::shiftRight:
        return 1u << 0;
    case Key::controlLeft:
    case Key::controlRight:
        return 1u << 2;
    case Key::altLeft:
    case Key::altRight:
        return 1u << 3;
    case Key::commandLeft:
    case Key::commandRight:
    case Key::windowsLeft:
    case Key::windowsRight:
        return 1u << 6;
    default:
        return 0;
    }
}

QByteArray VirtualKeymap::text() const {
    QList<std::uint32_t> keysyms;
    for (int key = 0; key < keyCount(); ++key)
        keysyms.append(keysymForKey(static_cast<Key>(key)));
    for (const char32_t character : m_characters)
        keysyms.append(keysymOfCharacter(character));

    QByteArray keycodes = "xkb_keycodes \"quillpost\" {\n    minimum = 8;\n    maximum = 255;\n";
    QByteArray symbols = "xkb_symbols \"quillpost\" {\n";
    for (qsizetype i = 0; i < keysyms.size(); ++i) {
        const std::uint32_t keycode = firstKeycode + static_cast<std::uint32_t>(i);
        keycodes += "    " + keyName(keycode) + " = " + QByteArray::number(keycode) + ";\n";
        // Keysyms by number: the names of unnamed Unicode keysyms below U+0100 do not parse back.
        symbols +=
            "    key " + keyName(keycode) + " { [ 0x" + QByteArray::number(keysyms.at(i), 16) + " ] };\n";
    }
    const struct {
        const char* name;
        std::uint32_t mask;
    } modifiers[] = {{"Shift", 1u << 0}, {"Control", 1u << 2}, {"Mod1", 1u << 3}, {"Mod4", 1u << 6}};
    for (const auto& modifier : modifiers) {
        QByteArrayList keys;
        for (int key = 0; key < keyCount(); ++key) {
            if (modifierMaskOf(static_cast<Key>(key)) == modifier.mask)
                keys.append(keyName(keycodeOf(static_cast<Key>(key))));
        }
        symbols += "    modifier_map " + QByteArray(modifier.name) + " { " + keys.join(", ") + " };\n";
    }
    keycodes += "};\n";
    symbols += "};\n";
    return "xkb_keymap {\n" + keycodes +
           "xkb_types \"quillpost\" {\n    type \"ONE_LEVEL\" {\n        modifiers = none;\n"
           "        level_name[Level1] = \"Any\";\n    };\n};\n"
           "xkb_compatibility \"quillpost\" {\n};\n" +
           symbols + "};\n";
}
