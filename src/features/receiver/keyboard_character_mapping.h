#pragma once

#include "base/enum_names.h"
#include "base/json.h"
#include "keypress_sim/keyboard_output_segment.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>
#include <optional>

/// One of the control characters that can carry a keyboard rule.
struct KeyboardSpecialCharacter {
    int codeUnit = 0;
    QString shortName;
    QString description;
};

/// The seven characters with rules, in the fixed order of the rule list (TAB, LF, CR, FS, GS, RS, US).
[[nodiscard]] const QList<KeyboardSpecialCharacter>& keyboardSpecialCharacters();

/// Holds `KeyboardCharacterAction` for QML, which passes actions around but never names one.
class KeyboardCharacterActions : public QObject {
    Q_OBJECT
    QUILLPOST_QML_ENUMERATION(KeyboardCharacterAction)

public:
    /// What a keyboard rule does with its character, in the order the settings offer them.
    enum class KeyboardCharacterAction {
        asIs,
        directCharacter,
        remove,
        replaceWithText,
        specialKey,
        ctrlRightBracket,
        tab,
        enter,
    };
    Q_ENUM(KeyboardCharacterAction)
};

using KeyboardCharacterAction = KeyboardCharacterActions::KeyboardCharacterAction;

/// A key that keyboard output presses: the emulator's own keys. A rule's special key is one of the
/// thirteen `selectableKeyboardOutputKeys`; Tab, Enter and Ctrl+] come only from actions.
using KeyboardOutputKey = Key;

/// The stored names of the actions ("asIs", "directCharacter", …), in the order they are offered.
[[nodiscard]] const EnumNames<KeyboardCharacterAction>& keyboardCharacterActionNames();
/// The stored names of the thirteen keys a rule may choose as its special key ("f1" … "f12", "insert"),
/// in the order they are offered.
[[nodiscard]] const EnumNames<KeyboardOutputKey>& selectableKeyboardOutputKeyNames();

/// True for the actions that only the Windows injector can carry out.
[[nodiscard]] bool isWindowsOnlyAction(KeyboardCharacterAction action);

/// The thirteen keys a rule may choose as its special key, in the order they are offered.
[[nodiscard]] const QList<KeyboardOutputKey>& selectableKeyboardOutputKeys();

/// A per-character keyboard rule; immutable. `replacement` and `specialKey` are kept whatever the action,
/// so switching the action back and forth in the settings loses nothing.
class KeyboardCharacterRule {
public:
    explicit KeyboardCharacterRule(int codeUnit,
                                   KeyboardCharacterAction action = KeyboardCharacterAction::asIs,
                                   QString replacement = {}, KeyboardOutputKey specialKey = Key::f8);

    [[nodiscard]] int codeUnit() const { return m_codeUnit; }
    [[nodiscard]] KeyboardCharacterAction action() const { return m_action; }
    [[nodiscard]] const QString& replacement() const { return m_replacement; }
    [[nodiscard]] KeyboardOutputKey specialKey() const { return m_specialKey; }

    /// A copy with the given fields replaced; absent arguments keep the current value.
    [[nodiscard]] KeyboardCharacterRule
    copyWith(std::optional<KeyboardCharacterAction> action = std::nullopt,
             std::optional<QString> replacement = std::nullopt,
             std::optional<KeyboardOutputKey> specialKey = std::nullopt) const;

    /// {"code_unit", "action", "replacement", "special_key"} in that order.
    [[nodiscard]] Json toJson() const;
    /// The rule a stored JSON value describes, or none when it is not a usable rule.
    [[nodiscard]] static std::optional<KeyboardCharacterRule> fromJson(const Json& value);

    friend bool operator==(const KeyboardCharacterRule&, const KeyboardCharacterRule&) = default;

private:
    int m_codeUnit;
    KeyboardCharacterAction m_action;
    QString m_replacement;
    KeyboardOutputKey m_specialKey;
};

/// The seven default rules: all `asIs`, except GS (29) as `directCharacter` where Windows-only actions work.
[[nodiscard]] QList<KeyboardCharacterRule> defaultKeyboardCharacterRules(bool supportsWindowsOnlyActions);

/// Exactly seven rules in the fixed order: the given rule for each character where it is usable on this
/// platform (a later rule for the same character wins), the default otherwise.
[[nodiscard]] QList<KeyboardCharacterRule>
normalizeKeyboardCharacterRules(const QList<KeyboardCharacterRule>& rules, bool supportsWindowsOnlyActions);

/// The stored form: a compact JSON array of the rules in list order.
[[nodiscard]] QString encodeKeyboardCharacterRules(const QList<KeyboardCharacterRule>& rules);

/// The seven rules a stored text describes; the defaults for anything unreadable. `migrateFromV1` turns
/// the earlier GS `ctrlRightBracket` rule into `directCharacter`.
[[nodiscard]] QList<KeyboardCharacterRule> decodeKeyboardCharacterRules(const std::optional<QString>& text,
                                                                        bool migrateFromV1,
                                                                        bool supportsWindowsOnlyActions);

/// The keyboard output for one code: text runs, key presses and direct characters in order, with an Enter
/// press at the end when `appendEnter` is set.
[[nodiscard]] QList<KeyboardOutputSegment>
buildKeyboardOutputSegments(QStringView code, const QList<KeyboardCharacterRule>& rules, bool appendEnter);
