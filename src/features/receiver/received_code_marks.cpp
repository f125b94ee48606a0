#include "received_code_marks.h"

#include "core/code_marks.h"
#include "keyboard_text_safety.h"

QString markedReceivedCode(QStringView code) {
    QString marked;
    marked.reserve(code.size());
    for (const QChar character : code) {
        // Every unsafe character lies in the Basic Multilingual Plane; surrogates pass through as they are.
        if (isUnsafeForKeyboard(character.unicode()))
            marked += QStringLiteral("<U+%1>").arg(character.unicode(), 4, 16, QLatin1Char('0')).toUpper();
        else
            marked += character;
    }
    return visibleCodeValue(marked);
}
