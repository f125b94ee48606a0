#pragma once

#include "app/list_model.h"
#include "keyboard_character_mapping.h"

#include <QList>
#include <QtQml/qqmlregistration.h>

/// The label under which the settings offer an action ("Как есть (Unicode)", …).
[[nodiscard]] QString keyboardCharacterActionLabel(KeyboardCharacterAction action);
/// The label of a special key: "F1" … "F12", "Insert".
[[nodiscard]] QString keyboardOutputKeyLabel(KeyboardOutputKey key);

/// One row of the keyboard dialog: a character, its rule as edited, and what its replacement text field
/// holds. The field keeps its text whatever the action, so switching away and back restores it.
struct EditedKeyboardRule {
    KeyboardSpecialCharacter character;
    KeyboardCharacterRule rule;
    QString replacementText;
};

/// The keyboard dialog's editing state, one row per special character in the fixed order.
class KeyboardRulesModel : public ListModel<EditedKeyboardRule> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The keyboard dialog's controller holds it")

public:
    enum Role {
        CodeUnitRole = Qt::UserRole + 1,
        TitleRole,
        DescriptionRole,
        /// The rule's `KeyboardCharacterAction`.
        ActionRole,
        /// The rule's special key, a `Key`.
        SpecialKeyRole,
        IsSpecialKeyRole,
        IsReplacementEditableRole,
        ReplacementTextRole,
    };
    Q_ENUM(Role)

    explicit KeyboardRulesModel(QObject* parent = nullptr);

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// Each character's rule (a later rule for the same one wins; the default where none is given), its
    /// text field filled with the rule's replacement.
    void setRules(const QList<KeyboardCharacterRule>& rules);
    /// Gives the character the action, keeping its replacement and key.
    void setAction(int codeUnit, KeyboardCharacterAction action);
    void setSpecialKey(int codeUnit, KeyboardOutputKey key);
    void setReplacementText(int codeUnit, const QString& text);
    /// The seven rules in the fixed order, each with the content of its text field as replacement.
    [[nodiscard]] QList<KeyboardCharacterRule> editedRules() const;

private:
    [[nodiscard]] int rowOf(int codeUnit) const;
};
