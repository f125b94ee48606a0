#pragma once

#include <QString>
#include <QStringView>
#include <optional>

/// True when the text, trimmed, is a device UID: a canonical UUID in either letter case, no braces.
[[nodiscard]] bool isValidUid(QStringView text);

/// True when two texts name the same device UID: trimmed, letter case aside, as the relay routes them.
[[nodiscard]] bool isSameUid(QStringView first, QStringView second);

/// A device UID that passed the shared check where it entered, trimmed, letter case kept. Only `parse`
/// makes one, so code that is handed one never checks it again.
class DeviceUid {
public:
    /// The UID the text holds, or none when it fails the check.
    [[nodiscard]] static std::optional<DeviceUid> parse(QStringView text);

    [[nodiscard]] const QString& text() const { return m_text; }

    friend bool operator==(const DeviceUid&, const DeviceUid&) = default;

private:
    explicit DeviceUid(QString text)
        : m_text(std::move(text)) {}

    QString m_text;
};
