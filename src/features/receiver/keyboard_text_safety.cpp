#include "keyboard_text_safety.h"

#include "keyboard_character_mapping.h"

#include <algorithm>

namespace {
/// The length in UTF-16 units of the code point at `i`: 2 for a surrogate pair, else 1.
qsizetype codePointLength(QStringView code, qsizetype i) {
    return code[i].isHighSurrogate() && i + 1 < code.size() && code[i + 1].isLowSurrogate() ? 2 : 1;
}
} // namespace

bool isUnsafeForKeyboard(char32_t character) {
    if (character < 0x20) {
        // The characters with keyboard rules are typed as their rules say.
        const auto& ruled = keyboardSpecialCharacters();
        return std::none_of(ruled.begin(), ruled.end(), [character](const KeyboardSpecialCharacter& special) {
            return char32_t(special.codeUnit) == character;
        });
    }
    return (character >= 0x7F && character <= 0x9F) || (character >= 0x202A && character <= 0x202E) ||
           (character >= 0x2066 && character <= 0x2069);
}

KeyboardSafeCode withoutUnsafeCharacters(QStringView code) {
    KeyboardSafeCode safe;
    safe.text.reserve(code.size());
    for (qsizetype i = 0; i < code.size();) {
        const qsizetype length = codePointLength(code, i);
        // Every unsafe character lies in the Basic Multilingual Plane; a pair is always kept.
        if (length == 1 && isUnsafeForKeyboard(code[i].unicode()))
            ++safe.removedCount;
        else
            safe.text += code.mid(i, length);
        i += length;
    }
    return safe;
}

qsizetype characterCount(QStringView code) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < code.size(); i += codePointLength(code, i))
        ++count;
    return count;
}
