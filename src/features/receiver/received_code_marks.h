#pragma once

#include <QString>
#include <QStringView>

/// A received code as the table shows it: the characters keyboard output leaves out become "<U+001B>" and
/// the like, and the seven with keyboard rules read as the sender's history shows them ("<GS>"). A code
/// from any sender may hold them; shown raw, a right-to-left override would make the row read differently
/// from what arrived, and the others show as nothing. The copy and every output keep the code as received.
[[nodiscard]] QString markedReceivedCode(QStringView code);
