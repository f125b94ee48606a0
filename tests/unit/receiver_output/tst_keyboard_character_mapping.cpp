// Keyboard character rules: defaults, normalisation, the stored form with migration, and the segments one
// code turns into.
#include "features/receiver/keyboard_character_mapping.h"
#include "support/enum_text.h"

#include <QTest>

using Action = KeyboardCharacterAction;
using Rules = QList<KeyboardCharacterRule>;

// The data tables below pass rule lists through QVariant, which has to know the element type.
Q_DECLARE_METATYPE(KeyboardCharacterRule)

namespace {

/// "code:action[:replacement][:key]" per rule, joined by spaces: readable failure output in ASCII.
QString describe(const Rules& rules) {
    QStringList parts;
    for (const auto& rule : rules) {
        // All four fields are written, so an empty replacement shows as two colons in a row:
        // "9:asIs::f8". The three strings go in with a single `arg` call, so a replacement that
        // itself contains "%4" is not filled in again.
        parts << QStringLiteral("%1:%2:%3:%4")
                     .arg(rule.codeUnit())
                     .arg(enumName(rule.action()), rule.replacement(), enumName(rule.specialKey()));
    }
    return parts.join(u' ');
}

QString escaped(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

/// "text(...) key(...) code(...)" for a segment list.
QString describe(const QList<KeyboardOutputSegment>& segments) {
    QStringList parts;
    for (const auto& segment : segments) {
        const int present = int(segment.text.has_value()) + int(segment.key.has_value()) +
                            int(segment.characterCode.has_value());
        // A segment must carry exactly one of text, key and character code. None or several give
        // "invalid", a word that no expected string contains, so the comparison fails.
        if (present != 1)
            parts << QStringLiteral("invalid");
        else if (segment.text)
            parts << QStringLiteral("text(%1)").arg(escaped(*segment.text));
        else if (segment.key) {
            // Modifiers come before the key they are held with, as in
            // "key(controlLeft+rightBracket)".
            QStringList keys;
            for (const Key modifier : segment.key->modifiers)
                keys << enumName(modifier);
            keys << enumName(segment.key->key);
            parts << QStringLiteral("key(%1)").arg(keys.join(u'+'));
        } else
            parts << QStringLiteral("code(%1)").arg(*segment.characterCode);
    }
    return parts.join(u' ');
}

// Works on its own copy and replaces in place, so the order of the list stays. A code that has no
// rule in the list is not added, which is why callers start from the full default rules.
Rules withRule(Rules rules, const KeyboardCharacterRule& rule) {
    for (auto& existing : rules) {
        if (existing.codeUnit() == rule.codeUnit())
            existing = rule;
    }
    return rules;
}

// Kept as QString so that `"01" + gs + "21"` joins strings rather than adding to a pointer.
const QString gs = QString(QChar(29));
const QString tab = QString(QChar(9));

} // namespace

// Qt Test pairs each slot with the `_data` slot of the same name and runs it once for every row
// made there. Expected values are mostly written as text through the two `describe` functions, so
// a failure shows whole lists.
class KeyboardCharacterMappingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void specialCharactersInFixedOrder();
    void namesRoundTrip();
    void defaults_data();
    void defaults();
    void normalize_data();
    void normalize();
    void ruleJsonShapeAndCopyWith();
    void decode_data();
    void decode();
    void encodeDecodeRoundTrip_data();
    void encodeDecodeRoundTrip();
    void segments_data();
    void segments();
};

void KeyboardCharacterMappingTest::specialCharactersInFixedOrder() {
    const auto& characters = keyboardSpecialCharacters();
    QStringList seen;
    for (const auto& character : characters)
        seen << QStringLiteral("%1=%2").arg(character.codeUnit).arg(character.shortName);
    QCOMPARE(seen.join(u' '), QStringLiteral("9=TAB 10=LF 13=CR 28=FS 29=GS 30=RS 31=US"));
    // Positions 0 and 4 are TAB and GS only because the order was compared just above; a failed
    // QCOMPARE leaves the function before these lines are reached.
    QCOMPARE(characters[0].description, QStringLiteral("Табуляция"));
    QCOMPARE(characters[4].description, QStringLiteral("Group Separator — разделитель GS1"));
}

void KeyboardCharacterMappingTest::namesRoundTrip() {
    const auto& actionNames = keyboardCharacterActionNames();
    QStringList actions;
    for (const auto action : actionNames.values()) {
        QCOMPARE(actionNames.valueNamed(actionNames.nameOf(action)), action);
        actions << actionNames.nameOf(action);
    }
    // These names are also what the stored JSON holds for an action, so renaming one would make
    // rules that users have already saved unreadable.
    QCOMPARE(actions.join(u','), QStringLiteral("asIs,directCharacter,remove,replaceWithText,specialKey,"
                                                "ctrlRightBracket,tab,enter"));
    // Catches an action added to the enum but left out of the name table, which the loop above
    // cannot notice because it walks the table itself.
    QCOMPARE(actionNames.values().size(), QMetaEnum::fromType<Action>().keyCount()); // every action
    // The lookup is exact: neither another letter case nor the qualified enum name is accepted.
    QVERIFY(!actionNames.valueNamed(u"AsIs"));
    QVERIFY(!actionNames.valueNamed(u"KeyboardCharacterAction::asIs"));

    const auto& keyNames = selectableKeyboardOutputKeyNames();
    QStringList selectable;
    for (const auto key : selectableKeyboardOutputKeys())
        selectable << keyNames.nameOf(key);
    QCOMPARE(selectable.join(u','), QStringLiteral("f1,f2,f3,f4,f5,f6,f7,f8,f9,f10,f11,f12,insert"));
    for (const auto name : {u"f8", u"insert"})
        QCOMPARE(keyNames.nameOf(*keyNames.valueNamed(name)), QString::fromUtf16(name));
    QVERIFY(!keyNames.valueNamed(u"F8"));
    QVERIFY(!keyNames.valueNamed(u"enter")); // a key, but never a rule's special key
}

void KeyboardCharacterMappingTest::defaults_data() {
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("expected");
    QTest::newRow("other platforms")
        << false
        << "9:asIs::f8 10:asIs::f8 13:asIs::f8 28:asIs::f8 29:asIs::f8 30:asIs::f8 "
           "31:asIs::f8";
    // Only code 29 differs from the other platforms: Windows sends it as a direct character. The
    // f8 in each rule is the preset key and has no effect until the action becomes specialKey.
    QTest::newRow("windows") << true
                             << "9:asIs::f8 10:asIs::f8 13:asIs::f8 28:asIs::f8 29:directCharacter::f8 "
                                "30:asIs::f8 31:asIs::f8";
}

void KeyboardCharacterMappingTest::defaults() {
    QFETCH(bool, windows);
    QFETCH(QString, expected);
    QCOMPARE(describe(defaultKeyboardCharacterRules(windows)), expected);
}

void KeyboardCharacterMappingTest::normalize_data() {
    QTest::addColumn<Rules>("given");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<Rules>("expected");
    const Rules plain = defaultKeyboardCharacterRules(false);
    const Rules windows = defaultKeyboardCharacterRules(true);
    const KeyboardCharacterRule gsSpecialKey(29, Action::specialKey, {}, Key::f5);

    QTest::newRow("empty gives defaults") << Rules{} << false << plain;
    QTest::newRow("empty gives windows defaults") << Rules{} << true << windows;
    // Code 65 is not one of the seven special characters, so its rule vanishes and the seven
    // defaults remain.
    QTest::newRow("foreign code dropped")
        << Rules{KeyboardCharacterRule(65, Action::remove)} << false << plain;
    // A refused action does not remove the code from the list; the code falls back to its default
    // rule. The same GS rule is kept in the next row, where only the platform flag differs.
    QTest::newRow("windows-only action refused elsewhere") << Rules{gsSpecialKey} << false << plain;
    QTest::newRow("windows-only action kept on windows")
        << Rules{gsSpecialKey} << true << withRule(windows, gsSpecialKey);
    QTest::newRow("direct character refused elsewhere")
        << Rules{KeyboardCharacterRule(28, Action::directCharacter)} << false << plain;
    QTest::newRow("ctrl bracket refused elsewhere")
        << Rules{KeyboardCharacterRule(28, Action::ctrlRightBracket)} << false << plain;
    QTest::newRow("later rule for the same code wins")
        << Rules{KeyboardCharacterRule(9, Action::tab), KeyboardCharacterRule(9, Action::enter)} << false
        << withRule(plain, KeyboardCharacterRule(9, Action::enter));
    // Given as 31 and then 10, but expected with 10 before 31, since `withRule` leaves the
    // defaults in their fixed order. The text comparison is sensitive to position, so a wrong
    // order fails.
    const Rules reversed{KeyboardCharacterRule(31, Action::remove), KeyboardCharacterRule(10, Action::enter)};
    QTest::newRow("fixed order whatever the given order")
        << reversed << false
        << withRule(withRule(plain, KeyboardCharacterRule(31, Action::remove)),
                    KeyboardCharacterRule(10, Action::enter));
}

void KeyboardCharacterMappingTest::normalize() {
    QFETCH(Rules, given);
    QFETCH(bool, windows);
    QFETCH(Rules, expected);
    QCOMPARE(describe(normalizeKeyboardCharacterRules(given, windows)), describe(expected));
}

void KeyboardCharacterMappingTest::ruleJsonShapeAndCopyWith() {
    // Pins the exact stored text: field names, their order, no spaces, and the replacement and key
    // written even where the action does not use them.
    QCOMPARE(encodeKeyboardCharacterRules({defaultKeyboardCharacterRules(false).first()}),
             QStringLiteral(R"([{"code_unit":9,"action":"asIs","replacement":"","special_key":"f8"}])"));

    const KeyboardCharacterRule rule(29, Action::replaceWithText, QStringLiteral("<ГС>"), Key::insert);
    const auto switched = rule.copyWith(Action::asIs);
    // Switching the action keeps the replacement and key for when the user switches back.
    QCOMPARE(switched.codeUnit(), 29);
    QCOMPARE(switched.action(), Action::asIs);
    QCOMPARE(switched.replacement(), QStringLiteral("<ГС>"));
    QCOMPARE(switched.specialKey(), Key::insert);
    // An absent argument keeps the old value, while a given empty string replaces it. Here nullopt
    // leaves replaceWithText in place and `QString()` clears the text, so the two must not be
    // treated alike.
    QCOMPARE(rule.copyWith(std::nullopt, QString(), Key::f2),
             KeyboardCharacterRule(29, Action::replaceWithText, QString(), Key::f2));
    QCOMPARE(KeyboardCharacterRule::fromJson(rule.toJson()), rule);

    // Each entry is valid JSON but no rule. 4294967305 is 2^32 + 9, so cutting it to 32 bits would
    // turn it into TAB, and dropping the fraction of 9.5 would do the same. A lone `code_unit`
    // shows that the action is required.
    for (const char* notARule :
         {R"(5)", R"("x")", R"([])", R"({"code_unit":"9","action":"asIs"})",
          R"({"code_unit":9.5,"action":"asIs"})", R"({"code_unit":9,"action":3})", R"({"code_unit":9})",
          R"({"code_unit":4294967305,"action":"asIs"})", R"({"code_unit":-9,"action":"asIs"})"}) {
        QVERIFY2(!KeyboardCharacterRule::fromJson(Json::parse(notARule)), notARule);
    }
    // Replacement and special key may be missing; they are read as an empty text and f8.
    const auto sparse = KeyboardCharacterRule::fromJson(Json::parse(R"({"code_unit":10,"action":"remove"})"));
    QVERIFY(sparse);
    QCOMPARE(*sparse, KeyboardCharacterRule(10, Action::remove, QString(), Key::f8));
}

void KeyboardCharacterMappingTest::decode_data() {
    // An optional, because a setting that was never stored and one stored as empty text are
    // separate inputs, though both lead to the defaults. In the rows, the migrate flag comes
    // before the windows flag.
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<bool>("migrate");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<Rules>("expected");
    const Rules plain = defaultKeyboardCharacterRules(false);
    const Rules windows = defaultKeyboardCharacterRules(true);
    const auto one = [](const char* rule) {
        return std::optional<QString>(QStringLiteral("[%1]").arg(rule));
    };
    // The same stored GS rule is read three times below. With migration on Windows it becomes
    // directCharacter, with migration elsewhere it ends as the default, and without migration on
    // Windows it stays as it was.
    const char* gsBracket =
        R"({"code_unit":29,"action":"ctrlRightBracket","replacement":"","special_key":"f8"})";

    QTest::newRow("absent") << std::optional<QString>() << false << false << plain;
    QTest::newRow("empty") << std::optional<QString>(QString()) << false << true << windows;
    QTest::newRow("not json") << std::optional<QString>("[{") << false << false << plain;
    // The object holds a usable rule, but only an array is accepted at the top, so the defaults
    // come back.
    QTest::newRow("object") << std::optional<QString>(R"({"code_unit":9,"action":"tab"})") << false << false
                            << plain;
    QTest::newRow("array of numbers") << std::optional<QString>("[1,2,3]") << false << false << plain;
    QTest::newRow("unknown action") << one(R"({"code_unit":9,"action":"explode"})") << false << false
                                    << plain;
    // An unusable key does not cost the whole rule: the specialKey action stays and just the key
    // falls back to f8. An unknown action, as in the row above, does drop the rule.
    QTest::newRow("special key enter read as f8")
        << one(R"({"code_unit":29,"action":"specialKey","special_key":"enter"})") << false << true
        << withRule(windows, KeyboardCharacterRule(29, Action::specialKey));
    QTest::newRow("special key F8 upper case read as f8")
        << one(R"({"code_unit":29,"action":"specialKey","special_key":"F8"})") << false << true
        << withRule(windows, KeyboardCharacterRule(29, Action::specialKey));
    QTest::newRow("special key f11 kept")
        << one(R"({"code_unit":30,"action":"specialKey","replacement":"x","special_key":"f11"})") << false
        << true << withRule(windows, KeyboardCharacterRule(30, Action::specialKey, "x", Key::f11));
    QTest::newRow("migration on windows")
        << one(gsBracket) << true << true
        << withRule(windows, KeyboardCharacterRule(29, Action::directCharacter));
    QTest::newRow("migration elsewhere gives default") << one(gsBracket) << true << false << plain;
    QTest::newRow("no migration keeps ctrl bracket")
        << one(gsBracket) << false << true
        << withRule(windows, KeyboardCharacterRule(29, Action::ctrlRightBracket));
    // Code 28 has the very action that migration rewrites for 29, and keeps it.
    QTest::newRow("migration touches only GS")
        << one(R"({"code_unit":28,"action":"ctrlRightBracket"})") << true << true
        << withRule(windows, KeyboardCharacterRule(28, Action::ctrlRightBracket));
    // 7 and null are no objects and the rule for 10 has no action, so only the rule for 13
    // survives; the other codes get their defaults.
    QTest::newRow("bad elements skipped, good ones kept")
        << std::optional<QString>(R"([7,{"code_unit":13,"action":"remove"},null,{"code_unit":10}])") << false
        << false << withRule(plain, KeyboardCharacterRule(13, Action::remove));
}

void KeyboardCharacterMappingTest::decode() {
    QFETCH(std::optional<QString>, stored);
    QFETCH(bool, migrate);
    QFETCH(bool, windows);
    QFETCH(Rules, expected);
    QCOMPARE(describe(decodeKeyboardCharacterRules(stored, migrate, windows)), describe(expected));
}

void KeyboardCharacterMappingTest::encodeDecodeRoundTrip_data() {
    QTest::addColumn<Rules>("rules");
    QTest::addColumn<bool>("windows");
    // The quote, backslash and line break in the replacement have to be escaped in JSON and come
    // back unchanged.
    const Rules edited{
        KeyboardCharacterRule(9, Action::tab),
        KeyboardCharacterRule(10, Action::replaceWithText, QStringLiteral("«\"\\\n»"), Key::f3),
        KeyboardCharacterRule(29, Action::specialKey, {}, Key::insert),
        KeyboardCharacterRule(31, Action::ctrlRightBracket)};
    QTest::newRow("defaults elsewhere") << defaultKeyboardCharacterRules(false) << false;
    QTest::newRow("defaults on windows") << defaultKeyboardCharacterRules(true) << true;
    // Normalised first because decoding also normalises, and a raw list of four rules would come
    // back as seven. Away from Windows the specialKey edit is already replaced by the default
    // here, so it cannot cause a difference later.
    QTest::newRow("edited elsewhere") << normalizeKeyboardCharacterRules(edited, false) << false;
    QTest::newRow("edited on windows") << normalizeKeyboardCharacterRules(edited, true) << true;
}

void KeyboardCharacterMappingTest::encodeDecodeRoundTrip() {
    QFETCH(Rules, rules);
    QFETCH(bool, windows);
    const auto decoded = decodeKeyboardCharacterRules(encodeKeyboardCharacterRules(rules), false, windows);
    // Compares the rules themselves rather than their description, so equality does not hang on
    // what `describe` prints.
    QCOMPARE(decoded, rules);
}

void KeyboardCharacterMappingTest::segments_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<Rules>("rules");
    QTest::addColumn<bool>("appendEnter");
    QTest::addColumn<QString>("expected");
    const Rules plain = defaultKeyboardCharacterRules(false);
    const Rules windows = defaultKeyboardCharacterRules(true);
    const Rules tabKey = withRule(plain, KeyboardCharacterRule(9, Action::tab));
    const Rules removeAll = normalizeKeyboardCharacterRules(
        {KeyboardCharacterRule(9, Action::remove), KeyboardCharacterRule(29, Action::remove)}, false);
    const QString musical = QString::fromUtf8("\xF0\x9D\x84\x9E"); // U+1D11E, a surrogate pair

    QTest::newRow("GS typed as text by default") << "01" + gs + "21" << plain << false << "text(01\\u001d21)";
    // A character sent by code ends the running text, so one GS between digits makes three
    // segments. In the row above, asIs keeps it inside a single text.
    QTest::newRow("GS as direct character on windows")
        << "01" + gs + "21" << windows << false << "text(01) code(29) text(21)";
    QTest::newRow("tab key between letters")
        << "A" + tab + "B" << tabKey << false << "text(A) key(tab) text(B)";
    // No empty text segment may appear before, between or after keys.
    QTest::newRow("two tabs, no empty text") << tab + tab << tabKey << false << "key(tab) key(tab)";
    QTest::newRow("replacement merges into the text")
        << "01" + gs + "21" << withRule(plain, KeyboardCharacterRule(29, Action::replaceWithText, "<GS>"))
        << false << "text(01<GS>21)";
    // Replacing with nothing joins both sides into one text, "ab", instead of leaving two
    // segments.
    QTest::newRow("empty replacement drops the character")
        << "a" + gs + "b" << withRule(plain, KeyboardCharacterRule(29, Action::replaceWithText)) << false
        << "text(ab)";
    QTest::newRow("only removed characters") << tab + gs << removeAll << false << "";
    // The final Enter does not depend on anything being typed: a code reduced to nothing still
    // gives one key.
    QTest::newRow("only removed characters, then enter") << tab + gs << removeAll << true << "key(enter)";
    QTest::newRow("empty code with enter") << "" << plain << true << "key(enter)";
    QTest::newRow("special key uses the rule's key")
        << gs + "x" << withRule(windows, KeyboardCharacterRule(29, Action::specialKey, {}, Key::f8)) << false
        << "key(f8) text(x)";
    // The tab is mapped to Enter and `appendEnter` adds another, so two are expected; the appended
    // one is not merged with a rule's own.
    QTest::newRow("ctrl right bracket and enter actions")
        << "a" + gs + "b" + tab
        << normalizeKeyboardCharacterRules(
               {KeyboardCharacterRule(29, Action::ctrlRightBracket), KeyboardCharacterRule(9, Action::enter)},
               true)
        << true << "text(a) key(controlLeft+rightBracket) text(b) key(enter) key(enter)";
    QTest::newRow("astral character passes unchanged")
        << "a" + musical + "b" << plain << false << "text(a\\ud834\\udd1eb)";
    // A rule for an astral code point applies to the whole pair, never to a half of it.
    QTest::newRow("surrogate pair is one code point")
        << musical + "x" << Rules{KeyboardCharacterRule(0x1D11E, Action::directCharacter)} << false
        << "code(119070) text(x)";
    // Half a pair has no partner to combine with, so its own value, 0xD834, is used for the
    // lookup.
    QTest::newRow("unpaired surrogate stands alone")
        << QString(QChar(0xD834)) + "x" << Rules{KeyboardCharacterRule(0xD834, Action::tab)} << false
        << "key(tab) text(x)";
    // This list is passed without normalising, so the segment builder itself has to let the later
    // of two rules for one code win: remove beats enter, and nothing is left.
    QTest::newRow("later rule in the list wins")
        << tab << Rules{KeyboardCharacterRule(9, Action::enter), KeyboardCharacterRule(9, Action::remove)}
        << false << "";
    QTest::newRow("cyrillic text") << QStringLiteral("Код") << plain << false
                                   << "text(\\u041a\\u043e\\u0434)";
}

void KeyboardCharacterMappingTest::segments() {
    QFETCH(QString, code);
    QFETCH(Rules, rules);
    QFETCH(bool, appendEnter);
    QFETCH(QString, expected);
    QCOMPARE(describe(buildKeyboardOutputSegments(code, rules, appendEnter)), expected);
}

// Runs on a core application without a GUI, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(KeyboardCharacterMappingTest)
#include "tst_keyboard_character_mapping.moc"
