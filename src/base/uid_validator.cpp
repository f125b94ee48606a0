#include "uid_validator.h"

#include "text.h"

#include <QRegularExpression>

bool isValidUid(QStringView text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(trimmed(text)).hasMatch();
}
