#pragma once

#include <QString>
#include <QStringView>

/// True for the characters trimming removes: Unicode White_Space plus U+FEFF (byte order mark).
[[nodiscard]] bool isTrimmableSpace(char32_t codePoint);

/// The text without leading and trailing white space (Unicode White_Space and U+FEFF).
[[nodiscard]] QString trimmed(QStringView text);

/// True when nothing but white space remains after trimming.
[[nodiscard]] bool isBlank(QStringView text);
