#pragma once

#include "keyboard_character_mapping.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>

/// The label under which the settings offer an action ("Как есть (Unicode)", …).
[[nodiscard]] QString keyboardCharacterActionLabel(KeyboardCharacterAction action);
/// The label of a special key: "F1" … "F12", "Insert".
[[nodiscard]] QString keyboardOutputKeyLabel(KeyboardOutputKey key);

/// The keyboard dialog's editing state, one row per special character in the fixed order: the edited
/// rule of each character and the content of its replacement text field. The field keeps its text
/// whatever the action, so switching away and back restores it.
class KeyboardRulesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The keyboard dialog's controller holds it")

public:
    enum Role {
        CodeUnitRole = Qt::UserRole + 1,
        TitleRole,
        DescriptionRole,
        /// Index of the rule's action in the offered list (declaration order).
        ActionIndexRole,
        /// Index of the rule's special key among the thirteen selectable keys.
        KeyIndexRole,
        IsSpecialKeyRole,
        IsReplacementEditableRole,
        ReplacementTextRole,
    };
    Q_ENUM(Role)

    explicit KeyboardRulesModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// Keys the rules by character (a later rule for the same one wins) and fills every text field with
    /// its character's replacement, or empty text.
    void setRules(const QList<KeyboardCharacterRule>& rules);
    /// The rule of a character, if it has one.
    [[nodiscard]] std::optional<KeyboardCharacterRule> rule(int codeUnit) const;
    /// Gives the character the action, keeping replacement and key; a new rule (empty text, F8) if none.
    void setAction(int codeUnit, KeyboardCharacterAction action);
    void setSpecialKey(int codeUnit, KeyboardOutputKey key);
    void setReplacementText(int codeUnit, const QString& text);
    [[nodiscard]] QString replacementText(int codeUnit) const;
    /// The seven rules in the fixed order, each with the content of its text field as replacement.
    [[nodiscard]] QList<KeyboardCharacterRule> editedRules() const;

private:
    [[nodiscard]] int rowOf(int codeUnit) const;
    void rowChanged(int codeUnit);

    QHash<int, KeyboardCharacterRule> m_rules;
    QHash<int, QString> m_texts;
};
