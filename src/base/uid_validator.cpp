/*
 * Trims a text before matching it against the UID pattern, and compares two UIDs without regard to
 * letter case.
 */
#include "uid_validator.h"

#include "text.h"

#include <QRegularExpression>

namespace {
bool isCanonicalUid(const QString& trimmedText) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    // The pattern's $ also matches before a final line feed, so the caller must trim first.
    return pattern.match(trimmedText).hasMatch();
}
} // namespace

bool isValidUid(QStringView text) {
    return isCanonicalUid(trimmed(text));
}

bool isSameUid(QStringView first, QStringView second) {
    // Neither side is checked against the pattern, so two blank texts count as the same.
    return trimmed(first).compare(trimmed(second), Qt::CaseInsensitive) == 0;
}

std::optional<DeviceUid> DeviceUid::parse(QStringView text) {
    QString uid = trimmed(text);
    if (!isCanonicalUid(uid))
        return std::nullopt;
    return DeviceUid(std::move(uid));
}
