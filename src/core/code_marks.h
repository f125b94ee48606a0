#pragma once

#include <QString>

/// The code with its control characters made visible: TAB, LF, CR, FS, GS, RS and US become "<TAB>" and
/// so on. For display only; the stored and sent value keeps the characters.
[[nodiscard]] QString visibleCodeValue(const QString& text);
