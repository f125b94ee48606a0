// Keyboard output where text is typed rather than pasted (Wayland), over a fake typing injector: the
// injector is opened first and confirmed last, text goes key by key in parts the injector has room for, the
// clipboard is never touched, and a failure leaves no character held. Which sessions count as Wayland.
#include "keyboard_fakes.h"
#include "keypress_sim/wayland_key_injector.h"
#include "support/run_sync.h"

#include <QTest>

using namespace keyboard_test;

namespace {

// Builds the expected events from the text itself and compares them with what a TypingInjector
// recorded. typed() gives a down and up pair per UTF-16 unit, named by its decimal code, so "a"
// becomes "char97 down" and "char97 up"; a surrogate pair would come out as two keys, so that case
// is written out by hand. outputOf() turns a run into a string that can be compared with the
// expected message. The clipboard fake shares the injector's log, so any clipboard change would
// break the comparison. The session check is separate and depends on its two string arguments.
QStringList typed(const QString& text) {
    QStringList events;
    for (const QChar character : text) {
        const QString name = QStringLiteral("char%1").arg(character.unicode());
        events << name + QStringLiteral(" down") << name + QStringLiteral(" up");
    }
    return events;
}

/// Runs the output and returns the failure's display text, empty when it succeeded.
QString outputOf(const Segments& segments, const std::shared_ptr<TypingInjector>& injector,
                 const std::shared_ptr<LoggingClipboard>& clipboard) {
    // The emulator is created for this run alone, while the injector belongs to the caller, who
    // can still inspect its log and held keys after a failure.
    try {
        runSync(emulateKeyboard(segments, std::make_shared<KeyEmulator>(injector, noPauses), clipboard,
                                Duration{0}));
    } catch (const Failure& failure) {
        return failure.displayText();
    }
    return {};
}

} // namespace

class KeyboardTypingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Room counts different characters, not length. "abab" has four characters but only two
    // different ones, so it fits into room for two, and \x1d as the third starts a new part. With
    // room for ten the whole text is one part.
    void textIsTypedInPartsWithoutTheClipboard_data() {
        QTest::addColumn<qsizetype>("room");
        QTest::addColumn<QStringList>("prepared");
        QTest::newRow("room for all") << qsizetype(10) << QStringList{"abab\x1d", "Яz"};
        QTest::newRow("room for two") << qsizetype(2) << QStringList{"abab", "\x1d", "Яz"};
    }
    // Each part must be prepared before its first key and typed completely before the next part is
    // prepared.
    void textIsTypedInPartsWithoutTheClipboard() {
        QFETCH(qsizetype, room);
        QFETCH(QStringList, prepared);
        QStringList log;
        auto injector = std::make_shared<TypingInjector>(log, room);
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        clipboard->content = textAndImage();
        // The Tab separates two texts. Even with plenty of room they are not merged: "Яz" has its
        // own prepare entry in both rows.
        const Segments segments{
            KeyboardOutputSegment::ofText(QStringLiteral("abab\x1d")), KeyboardOutputSegment::ofKey(Key::tab),
            KeyboardOutputSegment::ofText(QStringLiteral("Яz")), KeyboardOutputSegment::ofKey(Key::enter)};
        QCOMPARE(outputOf(segments, injector, clipboard), QString());

        QStringList expected{QStringLiteral("open")};
        for (const QString& part : std::as_const(prepared)) {
            expected << QStringLiteral("prepare ") + part << typed(part);
            // The first text ends with 0x1d, so the part ending in it is the last one before the
            // Tab: "abab\x1d" in one row and "\x1d" alone in the other.
            if (part.endsWith(QChar(0x1d)))
                expected << QStringLiteral("Tab down") << QStringLiteral("Tab up");
        }
        // A single open and a single confirm enclose the whole output, not each segment; confirm
        // waits until the Enter has been released.
        expected << QStringLiteral("Enter down") << QStringLiteral("Enter up") << QStringLiteral("confirm");
        QCOMPARE(log, expected);
        QCOMPARE(clipboard->content.formats, textAndImage().formats);
        QCOMPARE(injector->held, QSet<QString>());
    }

    // U+1F600 is stored as two UTF-16 units, 55357 and 56832. Typed unit by unit it would give two
    // meaningless keys; the expected name char128512 is the full code point.
    void surrogatePairIsOneCharacter() {
        QStringList log;
        auto injector = std::make_shared<TypingInjector>(log, 10);
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        QCOMPARE(outputOf({KeyboardOutputSegment::ofText(QStringLiteral("😀"))}, injector, clipboard),
                 QString());
        QCOMPARE(log, (QStringList{"open", QStringLiteral("prepare 😀"), "char128512 down", "char128512 up",
                                   "confirm"}));
    }

    void failures_data() {
        QTest::addColumn<QString>("failAt");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("shown");
        // Opening comes before everything else, so its failure leaves no prepare and no key event,
        // and nothing is confirmed.
        QTest::newRow("open") << QStringLiteral("open") << QStringList{"open"}
                              << QStringLiteral("Wayland: no access");
        // 98 is "b". Its failed release is tried again so that the key does not stay down, then
        // the output stops: "c" is not typed and confirm is not reached.
        QTest::newRow("a key up") << QStringLiteral("char98 up")
                                  << QStringList{"open",      "prepare abc", "char97 down",
                                                 "char97 up", "char98 down", "char98 up FAILED",
                                                 "char98 up"}
                                  << QStringLiteral("injected");
        // All three characters have gone out by then, yet the run still counts as failed, because
        // a refusal may only become known at confirm.
        QTest::newRow("confirm") << QStringLiteral("confirm")
                                 << (QStringList{"open", "prepare abc"} + typed(QStringLiteral("abc")) +
                                     QStringList{"confirm"})
                                 << QStringLiteral("Wayland: refused");
    }
    void failures() {
        QFETCH(QString, failAt);
        QFETCH(QStringList, expected);
        QFETCH(QString, shown);
        QStringList log;
        auto injector = std::make_shared<TypingInjector>(log, 10);
        // The open and confirm steps have their own failure fields holding the message; any other
        // value is the name of a key event to fail once.
        if (failAt == QLatin1String("open"))
            injector->openFailure = QStringLiteral("Wayland: no access");
        else if (failAt == QLatin1String("confirm"))
            injector->confirmFailure = QStringLiteral("Wayland: refused");
        else
            injector->failOnce = failAt;
        auto clipboard = std::make_shared<LoggingClipboard>(log);
        QCOMPARE(outputOf({KeyboardOutputSegment::ofText(QStringLiteral("abc"))}, injector, clipboard),
                 shown);
        QCOMPARE(log, expected);
        QCOMPARE(injector->held, QSet<QString>());
    }

    // A session type of "wayland" or "x11" decides by itself, even against the display name. With
    // any other type here, empty or "tty", a non-empty display name decides.
    void waylandSession_data() {
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<bool>("wayland");
        QTest::newRow("GNOME or KDE on Wayland") << "wayland-0"
                                                 << "wayland" << true;
        QTest::newRow("Wayland session, display unnamed") << ""
                                                          << "wayland" << true;
        QTest::newRow("X11 session") << ""
                                     << "x11" << false;
        // A compositor started inside an X11 session does not make the session a Wayland one.
        QTest::newRow("X11 session with a nested compositor") << "wayland-1"
                                                              << "x11" << false;
        QTest::newRow("no session type, a display") << "wayland-1"
                                                    << "" << true;
        QTest::newRow("tty session type, a display") << "wayland-1"
                                                     << "tty" << true;
        QTest::newRow("nothing") << ""
                                 << "" << false;
    }
    // Both values are passed in rather than read from the environment, so the result does not
    // depend on the session running the tests.
    void waylandSession() {
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, sessionType);
        QFETCH(bool, wayland);
        QCOMPARE(isWaylandSession(waylandDisplay, sessionType), wayland);
    }
};

QTEST_GUILESS_MAIN(KeyboardTypingTest)
#include "tst_keyboard_typing.moc"
