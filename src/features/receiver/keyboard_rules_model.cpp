/*
 * Holds the dialog's edits as rows that pair each special character with its rule and a separate
 * copy of its replacement text. `setRules` builds or refills the rows, and the setters find a row
 * by code unit, change a copy and hand it to `replace`. `data` derives what the dialog shows from
 * the row. The typed text joins the rule only in `editedRules`, so saving has to read the rules
 * from there.
 */
#include "keyboard_rules_model.h"

#include <QHash>

QString keyboardCharacterActionLabel(KeyboardCharacterAction action) {
    switch (action) {
    case KeyboardCharacterAction::asIs:
        return QStringLiteral("Как есть (Unicode)");
    case KeyboardCharacterAction::directCharacter:
        return QStringLiteral("ASCII-код напрямую (для 1С)");
    case KeyboardCharacterAction::remove:
        return QStringLiteral("Не передавать");
    case KeyboardCharacterAction::replaceWithText:
        return QStringLiteral("Заменить текстом");
    case KeyboardCharacterAction::specialKey:
        return QStringLiteral("Функциональная клавиша");
    case KeyboardCharacterAction::ctrlRightBracket:
        return QStringLiteral("Физическое Ctrl+]");
    case KeyboardCharacterAction::tab:
        return QStringLiteral("Клавиша Tab");
    case KeyboardCharacterAction::enter:
        return QStringLiteral("Клавиша Enter");
    }
    // Reached only by a value outside the enumeration, for example one cast from an integer; it
    // gets an empty label.
    return {};
}

QString keyboardOutputKeyLabel(KeyboardOutputKey key) {
    // Insert is handled apart because the upper-casing below would show it as "INSERT".
    if (key == Key::insert)
        return QStringLiteral("Insert");
    return selectableKeyboardOutputKeyNames().nameOf(key).toUpper();
}

KeyboardRulesModel::KeyboardRulesModel(QObject* parent)
    : ListModel(parent) {
    // An empty list gives every character its default rule, so the rows exist before any stored
    // rules arrive.
    setRules({});
}

QVariant KeyboardRulesModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes that are invalid, out of range or below a parent, so `at` gets only an
    // existing row of this flat list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EditedKeyboardRule& row = at(index.row());
    switch (role) {
    case CodeUnitRole:
        return row.character.codeUnit;
    case Qt::DisplayRole:
    case TitleRole:
        // The number is decimal: code unit 29 gives a title ending in "ASCII 29".
        return row.character.shortName + QStringLiteral(" · ASCII ") +
               QString::number(row.character.codeUnit);
    case DescriptionRole:
        return row.character.description;
    case ActionRole:
        return QVariant::fromValue(row.rule.action());
    case SpecialKeyRole:
        return QVariant::fromValue(row.rule.specialKey());
    case IsSpecialKeyRole:
        // This flag and the next follow from the action alone, so a change of action also changes
        // which of them is true.
        return row.rule.action() == KeyboardCharacterAction::specialKey;
    case IsReplacementEditableRole:
        return row.rule.action() == KeyboardCharacterAction::replaceWithText;
    case ReplacementTextRole:
        return row.replacementText;
    default:
        return {};
    }
}

QHash<int, QByteArray> KeyboardRulesModel::roleNames() const {
    return {{CodeUnitRole, "codeUnit"},
            {TitleRole, "title"},
            {DescriptionRole, "description"},
            {ActionRole, "action"},
            {SpecialKeyRole, "specialKey"},
            {IsSpecialKeyRole, "isSpecialKey"},
            {IsReplacementEditableRole, "isReplacementEditable"},
            {ReplacementTextRole, "replacementText"}};
}

void KeyboardRulesModel::setRules(const QList<KeyboardCharacterRule>& rules) {
    QHash<int, KeyboardCharacterRule> byCharacter;
    // Inserting under an existing key overwrites it, which is how the later of two rules for one
    // character wins. A rule for a code unit outside the fixed list is stored here but never
    // looked up.
    for (const KeyboardCharacterRule& rule : rules)
        byCharacter.insert(rule.codeUnit(), rule);
    const QList<KeyboardSpecialCharacter>& characters = keyboardSpecialCharacters();
    for (int row = 0; row < characters.size(); ++row) {
        const KeyboardSpecialCharacter& character = characters.at(row);
        const KeyboardCharacterRule rule =
            byCharacter.value(character.codeUnit, KeyboardCharacterRule(character.codeUnit));
        // The text field starts equal to the rule's replacement; from here on the two can differ
        // until `editedRules` joins them.
        EditedKeyboardRule edited{character, rule, rule.replacement()};
        // The rows stay; only what they show changes (a reset to the defaults keeps the dialog's blocks).
        if (row < rowCount())
            replace(row, std::move(edited));
        else
            insert(row, std::move(edited));
    }
}

void KeyboardRulesModel::setAction(int codeUnit, KeyboardCharacterAction action) {
    if (const int row = rowOf(codeUnit); row >= 0) {
        EditedKeyboardRule edited = at(row);
        // The typed text lives outside the rule, so changing the action leaves it alone. An
        // unknown code unit gives row -1 and changes nothing.
        edited.rule = edited.rule.copyWith(action);
        replace(row, std::move(edited));
    }
}

void KeyboardRulesModel::setSpecialKey(int codeUnit, KeyboardOutputKey key) {
    if (const int row = rowOf(codeUnit); row >= 0) {
        EditedKeyboardRule edited = at(row);
        // The two empty arguments stand for the action and the replacement, so only the key is
        // given a new value.
        edited.rule = edited.rule.copyWith(std::nullopt, std::nullopt, key);
        replace(row, std::move(edited));
    }
}

void KeyboardRulesModel::setReplacementText(int codeUnit, const QString& text) {
    const int row = rowOf(codeUnit);
    // Setting the text a row already holds stops here, so a field that writes back what it was
    // just given causes no further model update.
    if (row < 0 || at(row).replacementText == text)
        return;
    EditedKeyboardRule edited = at(row);
    // Only the field's text changes. If the rule holds "A" and the user types "B", the rule keeps
    // "A" and `editedRules` returns "B".
    edited.replacementText = text;
    replace(row, std::move(edited));
}

QList<KeyboardCharacterRule> KeyboardRulesModel::editedRules() const {
    QList<KeyboardCharacterRule> edited;
    // The text is written in whatever the action is, so a replacement typed before switching to
    // another action is kept in the result.
    for (const EditedKeyboardRule& row : rows())
        edited.append(row.rule.copyWith(std::nullopt, row.replacementText));
    return edited;
}

// A linear search is enough for the short fixed list; -1 tells the setters that the character has
// no row.
int KeyboardRulesModel::rowOf(int codeUnit) const {
    for (int row = 0; row < rowCount(); ++row) {
        if (at(row).character.codeUnit == codeUnit)
            return row;
    }
    return -1;
}
