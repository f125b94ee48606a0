#pragma once

#include <QStringView>

/// The code point of `text` at `index`, moving `index` past it: a surrogate pair is one code point, an
/// unpaired surrogate is taken alone.
[[nodiscard]] inline char32_t nextCodePoint(QStringView text, qsizetype& index) {
    const QChar first = text.at(index++);
    if (first.isHighSurrogate() && index < text.size() && text.at(index).isLowSurrogate())
        return QChar::surrogateToUcs4(first, text.at(index++));
    return first.unicode();
}
