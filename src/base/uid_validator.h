#pragma once

#include <QStringView>

/// True when the text, trimmed, is a device UID: a canonical UUID in either letter case, no braces.
[[nodiscard]] bool isValidUid(QStringView text);
