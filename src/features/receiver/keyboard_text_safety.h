#pragma once

#include "keyboard_character_mapping.h"

#include <QList>
#include <QString>
#include <QStringView>

/// True for the characters that keyboard output never types: the C0 controls without a keyboard rule (all
/// but TAB, LF, CR, FS, GS, RS and US), DEL, the C1 controls U+0080–U+009F, the bidirectional controls
/// U+202A–U+202E, U+2066–U+2069, U+200E/U+200F and U+061C, and the invisible format characters that have no
/// purpose in a code: the tag characters U+E0000–U+E007F, U+200B, U+2060, U+FEFF, U+2028/U+2029,
/// U+FFF9–U+FFFB and U+180E. Typed into the focused window they could end a terminal's bracketed paste and
/// run what follows, ring, or make the text read (or compare) differently from what it shows. ZWNJ and ZWJ
/// (U+200C/U+200D) stay: scripts need them.
[[nodiscard]] bool isUnsafeForKeyboard(char32_t character);

/// True for what a rule's replacement text may not hold: every C0 control (the seven with rules too), and
/// every character `isUnsafeForKeyboard` names. A replacement is typed as it is, outside the rules.
[[nodiscard]] bool isControlInReplacement(char32_t character);

/// A code as keyboard output types it: without the characters that are unsafe to type, and their count.
struct KeyboardSafeCode {
    QString text;
    qsizetype removedCount = 0;
};

/// Takes the unsafe characters out of a code, walking it by code point (an unpaired surrogate stays).
[[nodiscard]] KeyboardSafeCode withoutUnsafeCharacters(QStringView code);

/// True when a replacement text holds a character `isControlInReplacement` names.
[[nodiscard]] bool hasControlCharacters(QStringView replacement);

/// Why a replacement holding such a character is refused: "Замена не может содержать управляющие символы".
[[nodiscard]] QString replacementHasControlCharactersText();

/// The rules with every replacement text cleared of the characters `isControlInReplacement` names, so what
/// the rules add to a code is filtered as the code is. Replacements stored before they were checked on
/// entry are kept in the settings and only filtered here, at output.
[[nodiscard]] QList<KeyboardCharacterRule> withSafeReplacements(const QList<KeyboardCharacterRule>& rules);

/// The number of characters (code points) of a code; an unpaired surrogate counts as one.
[[nodiscard]] qsizetype characterCount(QStringView code);
