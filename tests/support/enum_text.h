#pragma once

// Enumeration values as test output and test input name them: by their first key in the meta-object,
// the name the code uses (capitalised keys declared after it for QML are never a value's name).
#include <QMetaEnum>
#include <QString>
#include <QStringView>
#include <optional>

template <class E> [[nodiscard]] QString enumName(E value) {
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(static_cast<int>(value)));
}

/// The value whose name is exactly `name`, or none.
template <class E> [[nodiscard]] std::optional<E> enumFromName(QStringView name) {
    const QMetaEnum meta = QMetaEnum::fromType<E>();
    for (int i = 0; i < meta.keyCount(); ++i) {
        if (name == QLatin1String(meta.key(i)) && qstrcmp(meta.valueToKey(meta.value(i)), meta.key(i)) == 0)
            return static_cast<E>(meta.value(i));
    }
    return std::nullopt;
}
