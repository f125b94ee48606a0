#pragma once

#include <QList>
#include <QMetaEnum>
#include <QString>
#include <QStringView>
#include <optional>

// Stored and sent enumerations go by their value names, never by position. These read the names from
// the enumeration's meta-object (Q_ENUM or Q_ENUM_NS), so each enumeration lists its values once.

/// The name of `value` exactly as declared.
template <class E> [[nodiscard]] QString enumName(E value) {
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(static_cast<int>(value)));
}

/// A value's name is its first key. Keys declared after it for the same value are aliases that only QML
/// reads (it needs names that begin with a capital); they are never names of the value.
inline bool isValueName(const QMetaEnum& meta, int index) {
    return qstrcmp(meta.valueToKey(meta.value(index)), meta.key(index)) == 0;
}

/// The value whose name equals `name` exactly (letter case counts, aliases are not names), or none.
template <class E> [[nodiscard]] std::optional<E> enumFromName(QStringView name) {
    const QMetaEnum meta = QMetaEnum::fromType<E>();
    for (int i = 0; i < meta.keyCount(); ++i) {
        if (name == QLatin1String(meta.key(i)) && isValueName(meta, i))
            return static_cast<E>(meta.value(i));
    }
    return std::nullopt;
}

/// Every value in declaration order, once each.
template <class E> [[nodiscard]] QList<E> enumValues() {
    const QMetaEnum meta = QMetaEnum::fromType<E>();
    QList<E> values;
    for (int i = 0; i < meta.keyCount(); ++i) {
        if (isValueName(meta, i))
            values.append(static_cast<E>(meta.value(i)));
    }
    return values;
}
