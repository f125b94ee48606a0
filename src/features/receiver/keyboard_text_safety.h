#pragma once

#include <QString>
#include <QStringView>

/// True for the control characters that keyboard output never types: the C0 controls without a keyboard
/// rule (all but TAB, LF, CR, FS, GS, RS and US), DEL, the C1 controls U+0080–U+009F and the bidirectional
/// controls U+202A–U+202E and U+2066–U+2069. Typed into the focused window they could end a terminal's
/// bracketed paste and run what follows, ring, or make the text read differently from what it is.
[[nodiscard]] bool isUnsafeForKeyboard(char32_t character);

/// A code as keyboard output types it: without the characters that are unsafe to type, and their count.
struct KeyboardSafeCode {
    QString text;
    qsizetype removedCount = 0;
};

/// Takes the unsafe characters out of a code, walking it by code point (an unpaired surrogate stays).
[[nodiscard]] KeyboardSafeCode withoutUnsafeCharacters(QStringView code);

/// The number of characters (code points) of a code; an unpaired surrogate counts as one.
[[nodiscard]] qsizetype characterCount(QStringView code);
