// The keymap a virtual keyboard uploads, compiled with libxkbcommon as the compositor and the focused
// program compile it: every character of a code gets a key that types exactly it (Cyrillic, GS, beyond
// the Basic Multilingual Plane), also after the compositor has written the keymap out again for its
// clients; a text with more distinct characters than keys is covered in parts.
#include "base/failure.h"
#include "keypress_sim/virtual_keymap.h"

#include <QTest>
#include <memory>
#include <xkbcommon/xkbcommon.h>

namespace {

// Compiles the keymap text of VirtualKeymap with libxkbcommon and asks the result what its keys
// type, so the expectations rest on the library and not on the text's wording. A test assigns a
// string, takes text() and compiles it, then looks up keycodes through keycodeOf. The lookups must
// follow the assign they belong to, since a later assign may replace the keymap. Other tests need
// no compiled keymap and check the return value of assign, its changed flag or the keysym of a
// character.
struct XkbContext {
    // With no include paths a keymap cannot pull in files installed on the machine, so the
    // uploaded text has to be complete by itself.
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{
        xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES), &xkb_context_unref};
    using Keymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;

    // Text that does not compile gives a null Keymap, which callers must test before use.
    Keymap compile(const QByteArray& text) const {
        return Keymap(xkb_keymap_new_from_string(context.get(), text.constData(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
                      &xkb_keymap_unref);
    }
    /// The keymap as the compositor sends it on to its clients: compiled, then written out again.
    Keymap forwarded(const QByteArray& text) const {
        const Keymap first = compile(text);
        if (!first)
            return Keymap(nullptr, &xkb_keymap_unref);
        char* written = xkb_keymap_get_as_string(first.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
        // compile takes its own copy of the string, which libxkbcommon allocated and the caller
        // has to free.
        Keymap second = compile(QByteArray(written));
        free(written);
        return second;
    }
};

// Looks at the first layout and lowest level, the keysym a key gives with no modifier held. A key
// with no keysym there, or with several, gives NoSymbol. The array belongs to the keymap and is
// not freed.
std::uint32_t keysymAt(xkb_keymap* keymap, std::uint32_t keycode) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &syms) != 1)
        return XKB_KEY_NoSymbol;
    return syms[0];
}

// Joins surrogate pairs, so an emoji is looked up as one character and not as two halves.
QList<char32_t> codePoints(const QString& text) {
    const QList<uint> points = text.toUcs4();
    return QList<char32_t>(points.cbegin(), points.cend());
}

} // namespace

class VirtualKeymapTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyCharacterTypesItself_data() {
        QTest::addColumn<QString>("code");
        // The literal is split because 21ABC are all hex digits and would otherwise be read as
        // part of the \x1d escape.
        QTest::newRow("Cyrillic, GS, Latin tail") << QStringLiteral("Привет\x1d"
                                                                    "21ABC");
        QTest::newRow("the seven control characters") << QStringLiteral("a\t\n\r\x1c\x1d\x1e\x1fz");
        QTest::newRow("beyond the BMP, symbols") << QStringLiteral("😀 №5 © ẞ");
    }
    void everyCharacterTypesItself() {
        QFETCH(QString, code);
        VirtualKeymap keymap;
        bool changed = false;
        // assign counts UTF-16 units, not characters: the emoji in the last row counts as 2.
        QCOMPARE(keymap.assign(code, changed), code.size());
        QVERIFY(changed);
        const XkbContext xkb;
        const auto compiled = xkb.forwarded(keymap.text());
        QVERIFY(compiled);
        std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(compiled.get()),
                                                                     &xkb_state_unref);
        for (const char32_t character : codePoints(code)) {
            const std::uint32_t keycode = keymap.keycodeOf(character);
            QVERIFY(keycode >= VirtualKeymap::firstKeycode && keycode <= VirtualKeymap::lastKeycode);
            // The state is fresh, with no modifier pressed, so capitals such as A must come from
            // their key without Shift.
            QCOMPARE(xkb_state_key_get_utf32(state.get(), keycode), uint32_t(character));
        }
        QCOMPARE(keysymAt(compiled.get(), keymap.keycodeOf(Key::enter)), uint32_t(XKB_KEY_Return));
        QCOMPARE(keysymAt(compiled.get(), keymap.keycodeOf(Key::tab)), uint32_t(XKB_KEY_Tab));
        QCOMPARE(keysymAt(compiled.get(), keymap.keycodeOf(Key::controlLeft)), uint32_t(XKB_KEY_Control_L));
        // Modifier index 2 means mask bit 1 << 2 = 4 for Control, after Shift at 0 and Lock at 1.
        QCOMPARE(xkb_keymap_mod_get_index(compiled.get(), XKB_MOD_NAME_CTRL), 2u);
    }

    // A control character is typed as the character: its Unicode keysym, never the key its code names.
    void controlCharactersAreNoFunctionKeys_data() {
        QTest::addColumn<uint>("character");
        QTest::addColumn<uint>("keysym");
        // The Unicode keysym is 0x1000000 plus the code: CR 0x0D gives 0x100000D, while the Return
        // key has a keysym of its own.
        QTest::newRow("CR, not Return") << 0x0Du << 0x100000Du;
        QTest::newRow("LF, not Linefeed") << 0x0Au << 0x100000Au;
        QTest::newRow("FS") << 0x1Cu << 0x100001Cu;
        QTest::newRow("GS") << 0x1Du << 0x100001Du;
        QTest::newRow("RS") << 0x1Eu << 0x100001Eu;
        QTest::newRow("US") << 0x1Fu << 0x100001Fu;
        QTest::newRow("ESC, not Escape") << 0x1Bu << 0x100001Bu;
        QTest::newRow("BS, not BackSpace") << 0x08u << 0x1000008u;
        QTest::newRow("DEL, not Delete") << 0x7Fu << 0x100007Fu;
        QTest::newRow("TAB stays the Tab key") << 0x09u << uint(XKB_KEY_Tab);
        QTest::newRow("space") << 0x20u << uint(XKB_KEY_space);
    }
    void controlCharactersAreNoFunctionKeys() {
        QFETCH(uint, character);
        QFETCH(uint, keysym);
        QCOMPARE(uint(VirtualKeymap::keysymOfCharacter(char32_t(character))), keysym);
    }

    void knownCharactersKeepTheKeymap() {
        VirtualKeymap keymap;
        bool changed = false;
        // The 10 units hold six distinct characters: 0, 1, 4, 6, GS and 2. The second code uses
        // five of them, so its keymap stays; the X in the third has no key yet and forces a new
        // one.
        QCOMPARE(keymap.assign(u"0104600\x1d"
                               "21",
                               changed),
                 10);
        QVERIFY(changed);
        // The next code of the same kind needs no new keymap.
        QCOMPARE(keymap.assign(u"0160\x1d"
                               "2110",
                               changed),
                 9);
        QVERIFY(!changed);
        QCOMPARE(keymap.assign(u"01X", changed), 3);
        QVERIFY(changed);
    }

    void moreCharactersThanKeysComeInParts() {
        QString text;
        // 300 different characters, U+4E00 to U+4F2B, so no key can serve two of them.
        for (char16_t c = 0x4E00; c < 0x4E00 + 300; ++c)
            text += QChar(c);
        VirtualKeymap keymap;
        bool changed = false;
        const qsizetype room = VirtualKeymap::characterRoom();
        QVERIFY(room > 100);
        QCOMPARE(keymap.assign(text, changed), room);
        // Keys are handed out up to the very last keycode, and the first character left over
        // reports keycode 0, meaning it has none.
        QCOMPARE(keymap.keycodeOf(char32_t(0x4E00 + room - 1)), VirtualKeymap::lastKeycode);
        QCOMPARE(keymap.keycodeOf(char32_t(0x4E00 + room)), 0u);
        // The caller goes on from the returned count. The rest must fit one keymap for this to
        // hold: 300 - room is at most room from 150 keys up.
        QCOMPARE(keymap.assign(QStringView(text).mid(room), changed), text.size() - room);
        QVERIFY(changed);
        QVERIFY(XkbContext().compile(keymap.text()));
    }

    // A high surrogate followed by "a" forms no pair, so it stands for no character and assign
    // throws. Without the exception, shown would stay empty and the comparison would fail.
    void characterWithoutKeysymFails() {
        VirtualKeymap keymap;
        bool changed = false;
        QString shown;
        try {
            (void)keymap.assign(QString(QChar(0xD800)) + QStringLiteral("a"), changed);
        } catch (const PlatformFailure& failure) {
            shown = failure.displayText();
        }
        QCOMPARE(shown, QStringLiteral("Wayland: символ U+D800 нельзя ввести с клавиатуры"));
    }
};

// No display is needed, as the keymap is handled as text and by libxkbcommon alone.
QTEST_GUILESS_MAIN(VirtualKeymapTest)
#include "tst_virtual_keymap.moc"
