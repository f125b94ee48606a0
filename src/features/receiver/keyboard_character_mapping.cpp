/*
 * Decides what the keyboard output does with seven control characters inside a received code, and
 * keeps those decisions as JSON. Stored text is parsed into rules one element at a time, with
 * unusable elements dropped, then normalized to one rule per character in a fixed order, with
 * defaults filling the gaps. At output time the rules are looked up by code point while the code
 * is walked once, giving a sequence of text runs, key presses and direct characters. The name
 * tables serve both writing and reading, so the two directions agree.
 */
#include "keyboard_character_mapping.h"

#include "base/enum_names.h"

#include <QHash>
#include <utility>

namespace {

constexpr int groupSeparator = 29;

bool isSpecialCharacter(int codeUnit) {
    for (const auto& character : keyboardSpecialCharacters()) {
        if (character.codeUnit == codeUnit)
            return true;
    }
    return false;
}

/// The integer as a code point; none outside 0..0x10FFFF, so a huge stored number never wraps onto one of
/// the seven characters.
std::optional<int> codePointOf(const Json& number) {
    // Unsigned numbers are compared in their own type, since one above the signed 64-bit range
    // would not survive being read as signed. The range check comes before the cast to int:
    // 4294967305 is 2^32 + 9, and cutting it to 32 bits would make it 9, the TAB.
    if (number.is_number_unsigned()) {
        const auto value = number.get<std::uint64_t>();
        return value <= 0x10FFFF ? std::optional<int>(int(value)) : std::nullopt;
    }
    const auto value = number.get<std::int64_t>();
    return value >= 0 && value <= 0x10FFFF ? std::optional<int>(int(value)) : std::nullopt;
}

} // namespace

const QList<KeyboardSpecialCharacter>& keyboardSpecialCharacters() {
    // The order here is also the order of the default rules, and through them of every normalized
    // list.
    static const QList<KeyboardSpecialCharacter> characters{
        {9, QStringLiteral("TAB"), QStringLiteral("Табуляция")},
        {10, QStringLiteral("LF"), QStringLiteral("Перевод строки")},
        {13, QStringLiteral("CR"), QStringLiteral("Возврат каретки")},
        {28, QStringLiteral("FS"), QStringLiteral("File Separator")},
        {29, QStringLiteral("GS"), QStringLiteral("Group Separator — разделитель GS1")},
        {30, QStringLiteral("RS"), QStringLiteral("Record Separator")},
        {31, QStringLiteral("US"), QStringLiteral("Unit Separator")},
    };
    return characters;
}

bool isWindowsOnlyAction(KeyboardCharacterAction action) {
    return action == KeyboardCharacterAction::directCharacter ||
           action == KeyboardCharacterAction::specialKey ||
           action == KeyboardCharacterAction::ctrlRightBracket;
}

const EnumNames<KeyboardCharacterAction>& keyboardCharacterActionNames() {
    using Action = KeyboardCharacterAction;
    // These strings are written by toJson and looked up by fromJson. Renaming one makes rules
    // stored under the old name unreadable, and their characters then fall back to the defaults.
    static const EnumNames<Action> names{
        {Action::asIs, "asIs"},
        {Action::directCharacter, "directCharacter"},
        {Action::remove, "remove"},
        {Action::replaceWithText, "replaceWithText"},
        {Action::specialKey, "specialKey"},
        {Action::ctrlRightBracket, "ctrlRightBracket"},
        {Action::tab, "tab"},
        {Action::enter, "enter"},
    };
    return names;
}

const EnumNames<KeyboardOutputKey>& selectableKeyboardOutputKeyNames() {
    static const EnumNames<KeyboardOutputKey> names{
        {Key::f1, "f1"},   {Key::f2, "f2"},   {Key::f3, "f3"},         {Key::f4, "f4"}, {Key::f5, "f5"},
        {Key::f6, "f6"},   {Key::f7, "f7"},   {Key::f8, "f8"},         {Key::f9, "f9"}, {Key::f10, "f10"},
        {Key::f11, "f11"}, {Key::f12, "f12"}, {Key::insert, "insert"},
    };
    return names;
}

const QList<KeyboardOutputKey>& selectableKeyboardOutputKeys() {
    static const QList<KeyboardOutputKey> keys = selectableKeyboardOutputKeyNames().values();
    return keys;
}

KeyboardCharacterRule::KeyboardCharacterRule(int codeUnit, KeyboardCharacterAction action,
                                             QString replacement, KeyboardOutputKey specialKey)
    : m_codeUnit(codeUnit)
    , m_action(action)
    , m_replacement(std::move(replacement))
    , m_specialKey(specialKey) {}

KeyboardCharacterRule KeyboardCharacterRule::copyWith(std::optional<KeyboardCharacterAction> action,
                                                      std::optional<QString> replacement,
                                                      std::optional<KeyboardOutputKey> specialKey) const {
    // The code unit is always carried over, so a copy can't move a rule to another character.
    return KeyboardCharacterRule(m_codeUnit, action.value_or(m_action), replacement.value_or(m_replacement),
                                 specialKey.value_or(m_specialKey));
}

Json KeyboardCharacterRule::toJson() const {
    Json json = Json::object();
    json["code_unit"] = m_codeUnit;
    json["action"] = toStdString(keyboardCharacterActionNames().nameOf(m_action));
    json["replacement"] = toStdString(m_replacement);
    // Rules only ever hold a selectable key; F8 stands in for any other, as reading would.
    const QString key = selectableKeyboardOutputKeyNames().nameOf(m_specialKey);
    json["special_key"] = toStdString(key.isEmpty() ? QStringLiteral("f8") : key);
    return json;
}

std::optional<KeyboardCharacterRule> KeyboardCharacterRule::fromJson(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    // The code unit and the action are required, and a rule without either is rejected. The key
    // and the replacement further down are optional and have fallbacks.
    const auto codeUnit = value.find("code_unit");
    const auto actionName = value.find("action");
    if (codeUnit == value.end() || !codeUnit->is_number_integer() || actionName == value.end() ||
        !actionName->is_string())
        return std::nullopt;
    // This checks the range only. A rule for an ordinary character, say 65, is still returned here
    // and is dropped later by normalizeKeyboardCharacterRules.
    const auto code = codePointOf(*codeUnit);
    if (!code)
        return std::nullopt;
    const auto action =
        keyboardCharacterActionNames().valueNamed(fromStdString(actionName->get<std::string>()));
    if (!action)
        return std::nullopt;

    // F8 stays in place when the key is missing, is not a string or has an unknown name, so a bad
    // key does not cost the user the rest of the rule.
    KeyboardOutputKey specialKey = Key::f8;
    if (const auto keyName = value.find("special_key"); keyName != value.end() && keyName->is_string()) {
        if (const auto key =
                selectableKeyboardOutputKeyNames().valueNamed(fromStdString(keyName->get<std::string>())))
            specialKey = *key;
    }
    QString replacement;
    if (const auto text = value.find("replacement"); text != value.end() && text->is_string())
        replacement = fromStdString(text->get<std::string>());
    return KeyboardCharacterRule(*code, *action, std::move(replacement), specialKey);
}

QList<KeyboardCharacterRule> defaultKeyboardCharacterRules(bool supportsWindowsOnlyActions) {
    QList<KeyboardCharacterRule> rules;
    for (const auto& character : keyboardSpecialCharacters()) {
        // GS differs from the other six only where the direct character action can be carried out;
        // elsewhere it passes through as plain text like them.
        const auto action = supportsWindowsOnlyActions && character.codeUnit == groupSeparator
                                ? KeyboardCharacterAction::directCharacter
                                : KeyboardCharacterAction::asIs;
        rules.append(KeyboardCharacterRule(character.codeUnit, action));
    }
    return rules;
}

QList<KeyboardCharacterRule> normalizeKeyboardCharacterRules(const QList<KeyboardCharacterRule>& rules,
                                                             bool supportsWindowsOnlyActions) {
    // Insert overwrites, which is how a later rule for the same character wins. Given GS remove,
    // TAB enter, GS asIs, the result starts with TAB enter, has GS asIs in fifth place and
    // defaults for the other five.
    QHash<int, KeyboardCharacterRule> given;
    for (const auto& rule : rules) {
        if (isSpecialCharacter(rule.codeUnit()))
            given.insert(rule.codeUnit(), rule);
    }
    QList<KeyboardCharacterRule> result;
    for (const auto& fallback : defaultKeyboardCharacterRules(supportsWindowsOnlyActions)) {
        const auto found = given.constFind(fallback.codeUnit());
        // A Windows-only action on another platform discards the whole rule, including its
        // replacement and special key, and not just the action.
        const bool usable = found != given.constEnd() &&
                            (supportsWindowsOnlyActions || !isWindowsOnlyAction(found->action()));
        result.append(usable ? *found : fallback);
    }
    return result;
}

QString encodeKeyboardCharacterRules(const QList<KeyboardCharacterRule>& rules) {
    Json array = Json::array();
    for (const auto& rule : rules)
        array.push_back(rule.toJson());
    return compactJson(array);
}

QList<KeyboardCharacterRule> decodeKeyboardCharacterRules(const std::optional<QString>& text,
                                                          bool migrateFromV1,
                                                          bool supportsWindowsOnlyActions) {
    if (!text || text->isEmpty())
        return defaultKeyboardCharacterRules(supportsWindowsOnlyActions);
    // Text that fails to parse and JSON that is not an array both give the defaults, so callers
    // get a full list and no parse exception.
    Json parsed;
    try {
        parsed = parseJson(*text);
    } catch (const std::exception&) {
        return defaultKeyboardCharacterRules(supportsWindowsOnlyActions);
    }
    if (!parsed.is_array())
        return defaultKeyboardCharacterRules(supportsWindowsOnlyActions);

    QList<KeyboardCharacterRule> rules;
    for (const auto& element : parsed) {
        auto rule = KeyboardCharacterRule::fromJson(element);
        if (!rule)
            continue;
        // Has to happen before normalizing, which would accept ctrlRightBracket on Windows
        // unchanged. Without Windows-only actions the migrated rule is still unusable, and
        // normalizing turns it into the asIs default.
        if (migrateFromV1 && rule->codeUnit() == groupSeparator &&
            rule->action() == KeyboardCharacterAction::ctrlRightBracket)
            rule = rule->copyWith(KeyboardCharacterAction::directCharacter);
        rules.append(*rule);
    }
    // Also covers an array with no usable element: an empty rule list comes back as the seven
    // defaults.
    return normalizeKeyboardCharacterRules(rules, supportsWindowsOnlyActions);
}

QList<KeyboardOutputSegment>
buildKeyboardOutputSegments(QStringView code, const QList<KeyboardCharacterRule>& rules, bool appendEnter) {
    QHash<int, KeyboardCharacterRule> byCode;
    for (const auto& rule : rules)
        byCode.insert(rule.codeUnit(), rule);

    QList<KeyboardOutputSegment> segments;
    QString buffer;
    // Text collects in the buffer, so it must be emitted before any key or direct character, or
    // the output order would differ from the code. With F8 as the key for GS, "A", GS, "B" gives
    // text A, key F8, text B; with GS removed it gives the single text AB.
    const auto flush = [&] {
        if (!buffer.isEmpty()) {
            segments.append(KeyboardOutputSegment::ofText(buffer));
            buffer.clear();
        }
    };
    const auto pressKey = [&](Key key, QList<Key> modifiers = {}) {
        flush();
        segments.append(KeyboardOutputSegment::ofKey(key, std::move(modifiers)));
    };

    for (qsizetype i = 0; i < code.size();) {
        // A surrogate pair is one code point; an unpaired surrogate stands alone.
        const qsizetype length =
            (code[i].isHighSurrogate() && i + 1 < code.size() && code[i + 1].isLowSurrogate()) ? 2 : 1;
        const QStringView unit = code.mid(i, length);
        // The pair D83D DE00 becomes the code point 0x1F600, so neither half is looked up as a
        // character of its own.
        const int codePoint =
            length == 2 ? int(QChar::surrogateToUcs4(code[i], code[i + 1])) : code[i].unicode();
        // Advances before the lookup because the loop header has no step: the `continue` for
        // characters without a rule would otherwise repeat the same position forever.
        i += length;

        const auto rule = byCode.constFind(codePoint);
        if (rule == byCode.constEnd()) {
            buffer += unit;
            continue;
        }
        switch (rule->action()) {
        case KeyboardCharacterAction::asIs:
            buffer += unit;
            break;
        case KeyboardCharacterAction::remove:
            break;
        case KeyboardCharacterAction::replaceWithText:
            // The replacement joins the surrounding text run and is not passed through the rules
            // again, so a control character inside it would be sent as text.
            buffer += rule->replacement();
            break;
        case KeyboardCharacterAction::directCharacter:
            flush();
            // Uses the code point of the character itself; the rule's replacement and special key
            // play no part.
            segments.append(KeyboardOutputSegment::ofCharacterCode(codePoint));
            break;
        case KeyboardCharacterAction::specialKey:
            pressKey(rule->specialKey());
            break;
        case KeyboardCharacterAction::ctrlRightBracket:
            pressKey(Key::rightBracket, {Key::controlLeft});
            break;
        case KeyboardCharacterAction::tab:
            pressKey(Key::tab);
            break;
        case KeyboardCharacterAction::enter:
            pressKey(Key::enter);
            break;
        }
    }
    // Emits the text after the last key, and must come before the closing Enter. An empty code
    // yields no text segment, so with appendEnter set the result is the Enter press alone.
    flush();
    if (appendEnter)
        segments.append(KeyboardOutputSegment::ofKey(Key::enter));
    return segments;
}
