#include "keyboard_rules_model.h"

#include "base/enum_names.h"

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
    return {};
}

QString keyboardOutputKeyLabel(KeyboardOutputKey key) {
    if (key == Key::insert)
        return QStringLiteral("Insert");
    return enumName(key).toUpper();
}

KeyboardRulesModel::KeyboardRulesModel(QObject* parent)
    : QAbstractListModel(parent) {}

int KeyboardRulesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(keyboardSpecialCharacters().size());
}

QVariant KeyboardRulesModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const KeyboardSpecialCharacter& character = keyboardSpecialCharacters().at(index.row());
    const KeyboardCharacterRule rule =
        m_rules.value(character.codeUnit, KeyboardCharacterRule(character.codeUnit));
    switch (role) {
    case CodeUnitRole:
        return character.codeUnit;
    case Qt::DisplayRole:
    case TitleRole:
        return character.shortName + QStringLiteral(" · ASCII ") + QString::number(character.codeUnit);
    case DescriptionRole:
        return character.description;
    case ActionIndexRole:
        return int(enumValues<KeyboardCharacterAction>().indexOf(rule.action()));
    case KeyIndexRole:
        return int(selectableKeyboardOutputKeys().indexOf(rule.specialKey()));
    case IsSpecialKeyRole:
        return rule.action() == KeyboardCharacterAction::specialKey;
    case IsReplacementEditableRole:
        return rule.action() == KeyboardCharacterAction::replaceWithText;
    case ReplacementTextRole:
        return m_texts.value(character.codeUnit);
    default:
        return {};
    }
}

QHash<int, QByteArray> KeyboardRulesModel::roleNames() const {
    return {{CodeUnitRole, "codeUnit"},
            {TitleRole, "title"},
            {DescriptionRole, "description"},
            {ActionIndexRole, "actionIndex"},
            {KeyIndexRole, "keyIndex"},
            {IsSpecialKeyRole, "isSpecialKey"},
            {IsReplacementEditableRole, "isReplacementEditable"},
            {ReplacementTextRole, "replacementText"}};
}

void KeyboardRulesModel::setRules(const QList<KeyboardCharacterRule>& rules) {
    m_rules.clear();
    m_texts.clear();
    for (const KeyboardCharacterRule& rule : rules)
        m_rules.insert(rule.codeUnit(), rule);
    for (const KeyboardSpecialCharacter& character : keyboardSpecialCharacters()) {
        const auto found = m_rules.constFind(character.codeUnit);
        m_texts.insert(character.codeUnit, found != m_rules.constEnd() ? found->replacement() : QString());
    }
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

std::optional<KeyboardCharacterRule> KeyboardRulesModel::rule(int codeUnit) const {
    const auto found = m_rules.constFind(codeUnit);
    return found != m_rules.constEnd() ? std::optional(*found) : std::nullopt;
}

void KeyboardRulesModel::setAction(int codeUnit, KeyboardCharacterAction action) {
    if (rowOf(codeUnit) < 0)
        return;
    const auto found = m_rules.constFind(codeUnit);
    m_rules.insert(codeUnit, found != m_rules.constEnd()
                                 ? found->copyWith(action)
                                 : KeyboardCharacterRule(codeUnit, action, {}, Key::f8));
    rowChanged(codeUnit);
}

void KeyboardRulesModel::setSpecialKey(int codeUnit, KeyboardOutputKey key) {
    const auto found = m_rules.constFind(codeUnit);
    if (found == m_rules.constEnd())
        return;
    m_rules.insert(codeUnit, found->copyWith(std::nullopt, std::nullopt, key));
    rowChanged(codeUnit);
}

void KeyboardRulesModel::setReplacementText(int codeUnit, const QString& text) {
    if (rowOf(codeUnit) < 0 || m_texts.value(codeUnit) == text)
        return;
    m_texts.insert(codeUnit, text);
    rowChanged(codeUnit);
}

QString KeyboardRulesModel::replacementText(int codeUnit) const {
    return m_texts.value(codeUnit);
}

QList<KeyboardCharacterRule> KeyboardRulesModel::editedRules() const {
    QList<KeyboardCharacterRule> rules;
    for (const KeyboardSpecialCharacter& character : keyboardSpecialCharacters()) {
        const KeyboardCharacterRule rule =
            m_rules.value(character.codeUnit, KeyboardCharacterRule(character.codeUnit));
        rules.append(rule.copyWith(std::nullopt, m_texts.value(character.codeUnit)));
    }
    return rules;
}

int KeyboardRulesModel::rowOf(int codeUnit) const {
    const auto& characters = keyboardSpecialCharacters();
    for (int row = 0; row < characters.size(); ++row) {
        if (characters.at(row).codeUnit == codeUnit)
            return row;
    }
    return -1;
}

void KeyboardRulesModel::rowChanged(int codeUnit) {
    const int row = rowOf(codeUnit);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}
