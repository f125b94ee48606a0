#include "received_code_marks.h"

#include "core/code_marks.h"
#include "keyboard_text_safety.h"
#include "keypress_sim/code_points.h"

QString markedReceivedCode(QStringView code) {
    QString marked;
    marked.reserve(code.size());
    for (qsizetype i = 0; i < code.size();) {
        const qsizetype start = i;
        const char32_t character = nextCodePoint(code, i);
        // Tag characters lie beyond the Basic Multilingual Plane; an unpaired surrogate passes as it is.
        if (isUnsafeForKeyboard(character))
            marked += QStringLiteral("<U+%1>").arg(uint(character), 4, 16, QLatin1Char('0')).toUpper();
        else
            marked += code.mid(start, i - start);
    }
    return visibleCodeValue(marked);
}
