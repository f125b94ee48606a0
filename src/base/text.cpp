/*
 * Strips white space from both ends of a text and detects texts that hold nothing else. Both jobs
 * share one character test, so a text is blank exactly when its trimmed form is empty.
 */
#include "text.h"

bool isTrimmableSpace(char32_t c) {
    switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        // The range stops before U+200B, the zero width space, which trimming therefore keeps.
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString trimmed(QStringView text) {
    // Every trimmable character lies in the Basic Multilingual Plane, so code units suffice.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmableSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isTrimmableSpace(text[end - 1].unicode()))
        --end;
    return text.mid(begin, end - begin).toString();
}

bool isBlank(QStringView text) {
    for (const QChar c : text) {
        if (!isTrimmableSpace(c.unicode()))
            return false;
    }
    return true;
}
