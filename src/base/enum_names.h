#pragma once

#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringView>
#include <initializer_list>
#include <optional>
#include <utility>

// Enumerations that cross into QML are Q_ENUMs of a QObject that QML knows by name: compiled QML on
// Qt 6.4 finds neither the enumerations of namespaces nor keys that begin with a small letter. So an
// enumeration whose keys QML names declares each value under the name the code uses and again,
// capitalised, for QML (`connected, …, Connected = connected`); one that QML only passes around needs no
// second names. The meta-object therefore holds keys that are not names of the value: whatever is stored
// or sent goes by an explicit `EnumNames` table instead. Properties and invokables that QML sees name the
// enumeration with its class (`Q_PROPERTY(ConnectionPhases::ConnectionPhase phase …)`): QML's type
// tools look it up by that name, not by the alias the code uses.

/// Registers the class that holds an enumeration as the QML type `QmlName`, which QML only reads
/// enumeration keys from.
#define QUILLPOST_QML_ENUMERATION(QmlName) QML_NAMED_ELEMENT(QmlName) QML_UNCREATABLE("An enumeration only")

/// The names an enumeration is stored or sent by, one per value, in the order values are offered.
template <class E> class EnumNames {
public:
    EnumNames(std::initializer_list<std::pair<E, const char*>> names) {
        for (const auto& [value, name] : names)
            m_names.append({value, QLatin1String(name)});
    }

    /// The value's name; empty for a value the table leaves out.
    [[nodiscard]] QString nameOf(E value) const {
        for (const auto& [known, name] : m_names) {
            if (known == value)
                return name;
        }
        return {};
    }

    /// The value named exactly `name` (letter case counts), or none.
    [[nodiscard]] std::optional<E> valueNamed(QStringView name) const {
        for (const auto& [value, known] : m_names) {
            if (name == known)
                return value;
        }
        return std::nullopt;
    }

    [[nodiscard]] bool contains(E value) const { return !nameOf(value).isEmpty(); }

    /// The values in table order.
    [[nodiscard]] QList<E> values() const {
        QList<E> values;
        for (const auto& entry : m_names)
            values.append(entry.first);
        return values;
    }

private:
    QList<std::pair<E, QLatin1String>> m_names;
};
