/*
 * Decides which characters keyboard output leaves out and filters codes and replacement texts
 * accordingly. Two predicates set the rules: the one for codes lets control characters with a
 * keyboard rule through, and the stricter one for replacements adds those to what it refuses.
 * Filtering, checking and counting all walk the text with `nextCodePoint`, which moves the index
 * on, so a surrogate pair is handled as one character.
 */
#include "keyboard_text_safety.h"

#include "keypress_sim/code_points.h"

#include <algorithm>

namespace {

/// Invisible characters that format or reorder text and carry nothing a code needs.
bool isInvisibleFormat(char32_t character) {
    return (character >= 0xE0000 && character <= 0xE007F) || character == 0x200B || character == 0x200E ||
           character == 0x200F || character == 0x061C || character == 0x2028 || character == 0x2029 ||
           character == 0x2060 || character == 0xFEFF || (character >= 0xFFF9 && character <= 0xFFFB) ||
           character == 0x180E;
}

/// Removes what `removes` names, walking by code point, and counts it.
template <class Removes> KeyboardSafeCode without(QStringView text, Removes removes) {
    // With "A", U+200B and U+1F600 the index goes 0, 1, 2, 4: "A" is copied, U+200B is dropped and
    // both units of the pair are copied together, leaving three units and a count of 1.
    KeyboardSafeCode safe;
    safe.text.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype start = i;
        // The call moves `i` past the character, so `start` to `i` spans exactly its one or two
        // units.
        if (removes(nextCodePoint(text, i)))
            ++safe.removedCount;
        else
            safe.text += text.mid(start, i - start);
    }
    return safe;
}

} // namespace

bool isUnsafeForKeyboard(char32_t character) {
    if (character < 0x20) {
        // The characters with keyboard rules are typed as their rules say.
        const auto& ruled = keyboardSpecialCharacters();
        // TAB (0x09) is in the list, so the result is false and it stays; NUL is not, so it is
        // removed.
        return std::none_of(ruled.begin(), ruled.end(), [character](const KeyboardSpecialCharacter& special) {
            return char32_t(special.codeUnit) == character;
        });
    }
    return (character >= 0x7F && character <= 0x9F) || (character >= 0x202A && character <= 0x202E) ||
           (character >= 0x2066 && character <= 0x2069) || isInvisibleFormat(character);
}

bool isControlInReplacement(char32_t character) {
    // The first test is needed because `isUnsafeForKeyboard` lets TAB and the other ruled
    // characters pass.
    return character < 0x20 || isUnsafeForKeyboard(character);
}

KeyboardSafeCode withoutUnsafeCharacters(QStringView code) {
    return without(code, isUnsafeForKeyboard);
}

bool hasControlCharacters(QStringView replacement) {
    for (qsizetype i = 0; i < replacement.size();) {
        if (isControlInReplacement(nextCodePoint(replacement, i)))
            return true;
    }
    return false;
}

QString replacementHasControlCharactersText() {
    return QStringLiteral("Замена не может содержать управляющие символы");
}

QList<KeyboardCharacterRule> withSafeReplacements(const QList<KeyboardCharacterRule>& rules) {
    QList<KeyboardCharacterRule> safe;
    safe.reserve(rules.size());
    for (const KeyboardCharacterRule& rule : rules) {
        // Only a rule that needs filtering is rebuilt, with its own action passed on; the count of
        // removed characters is not used. A replacement made up only of such characters becomes
        // empty.
        safe.append(
            hasControlCharacters(rule.replacement())
                ? rule.copyWith(rule.action(), without(rule.replacement(), isControlInReplacement).text)
                : rule);
    }
    return safe;
}

qsizetype characterCount(QStringView code) {
    qsizetype count = 0;
    // The step expression decodes a character only to advance `i`, hence the discarded result. "a"
    // followed by U+1F600 has three units but counts as 2.
    for (qsizetype i = 0; i < code.size(); (void)nextCodePoint(code, i))
        ++count;
    return count;
}
