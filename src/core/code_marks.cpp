/*
 * Replaces control characters with readable marks, one pass per table row: A, GS, B becomes
 * A<GS>B.
 */
#include "code_marks.h"

#include <utility>

QString visibleCodeValue(const QString& text) {
    static const std::pair<QChar, QLatin1String> names[] = {
        {QChar(0x09), QLatin1String("<TAB>")}, {QChar(0x0A), QLatin1String("<LF>")},
        {QChar(0x0D), QLatin1String("<CR>")},  {QChar(0x1C), QLatin1String("<FS>")},
        {QChar(0x1D), QLatin1String("<GS>")},  {QChar(0x1E), QLatin1String("<RS>")},
        {QChar(0x1F), QLatin1String("<US>")},
    };
    QString visible = text;
    // No mark contains a character from the table, so the order of the passes does not matter.
    for (const auto& [character, name] : names)
        visible.replace(character, name);
    return visible;
}
