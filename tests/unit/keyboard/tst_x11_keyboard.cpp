// Keyboard output into a real X11 window of another process, under a private Xvfb: the pasted text, Tab
// and Enter land where a user expects them with English and Russian layouts active, no key stays held,
// the keyboard map is left as it was, and the clipboard gets back its earlier content, checked with xclip.
#include "base/failure.h"
#include "keypress_sim/key_emulator.h"
#include "keypress_sim/keyboard_output.h"
#include "keypress_sim/x11_key_injector.h"
#include "paste_target.h"
#include "support/run_sync.h"
#include "x11_probe.h"
#include "xvfb_server.h"

#include <QBuffer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Checks typing from outside the code under test: setxkbmap and X11Probe set the layout and group,
// xclip fills the clipboard as a foreign owner, and PasteTarget reports what its window received.
// A test goes through the same order: layout, window, earlier clipboard content, keyboard map
// recorded, typing, then the checks. The external tools run through runTool, which waits in a
// nested event loop. One emulator, the PNG bytes and the files for xclip are made in initTestCase
// and shared by the tests.
struct ToolResult {
    bool finished = false;
    // A tool killed after the time limit keeps this -1, so the callers' comparison with 0 fails.
    int exitCode = -1;
    QByteArray output;
};

/// Runs a tool while this process's event loop keeps going: when this process owns the clipboard, xclip
/// gets its answer from it.
ToolResult runTool(const QString& program, const QStringList& arguments, const QString& inputFile = {}) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // An input file marks the call that fills the clipboard; calls without one read the tool's
    // output instead.
    if (!inputFile.isEmpty()) {
        process.setStandardInputFile(inputFile);
        // xclip stays behind to serve the selection; it must not hold our pipes.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // The loop is the timer's context object, so when the tool ends sooner and the loop is
    // destroyed, the pending timeout goes with it.
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    process.start();
    // A process that could not start may have reported its error already. quit has no effect on a
    // loop that is not running yet, so exec would then sit out the full ten seconds.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        // Reaps the killed process before the QProcess object is destroyed.
        process.waitForFinished();
        return {};
    }
    const QByteArray output = inputFile.isEmpty() ? process.readAllStandardOutput() : QByteArray();
    // A crash clears finished; a normal exit sets it whatever the exit code, so callers still have
    // to compare the code with 0.
    return {process.exitStatus() == QProcess::NormalExit, process.exitCode(), output};
}

// The answer lists the formats on offer, one per line, which is why callers split it at line
// breaks before looking for a name.
QByteArray clipboardTargets() {
    return runTool(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "TARGETS", "-o"}).output;
}

using Segments = QList<KeyboardOutputSegment>;

} // namespace

// Lets a segment be stored in a QVariant, as a test table column needs.
Q_DECLARE_METATYPE(KeyboardOutputSegment)

class X11KeyboardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Under another Qt platform, SystemClipboard and xclip would not share one X11 clipboard,
        // and the content checks would mean nothing.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(m_probe.isOpen());
        QVERIFY(m_files.isValid());
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        // The buffer writes straight into m_png, which is kept for comparing the bytes after the
        // restore.
        QBuffer buffer(&m_png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "PNG"));
        // Both files are local objects, so they are flushed and closed when this function returns,
        // before a test hands them to xclip.
        QFile pngFile(m_files.filePath(QStringLiteral("previous.png")));
        QVERIFY(pngFile.open(QIODevice::WriteOnly));
        pngFile.write(m_png);
        QFile textFile(m_files.filePath(QStringLiteral("previous.txt")));
        QVERIFY(textFile.open(QIODevice::WriteOnly));
        textFile.write(m_previousText.toUtf8());
        // One injector for the whole run, as in the application, with the production pauses.
        m_emulator = std::make_shared<KeyEmulator>(std::make_shared<X11KeyInjector>());
    }

    // Runs after each data row, passed or failed, so a Russian layout does not leak into the next
    // one.
    void cleanup() { QCOMPARE(runTool(QStringLiteral("setxkbmap"), {"-layout", "us"}).exitCode, 0); }

    void pasteTabAndEnter_data() {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<int>("group");
        QTest::addColumn<bool>("previousIsImage");
        const QStringList us{"-layout", "us"};
        // Groups count from 0 in the order of the list: here us is 0 and ru is 1, so group 1 makes
        // Russian active. With ru alone, Russian is group 0 and there is no Latin layout to fall
        // back on.
        const QStringList usRu{"-layout", "us,ru"};
        const QStringList ru{"-layout", "ru"};
        QTest::newRow("us, previous text") << us << 0 << false;
        QTest::newRow("us, previous image") << us << 0 << true;
        QTest::newRow("us,ru switched to ru, previous text") << usRu << 1 << false;
        QTest::newRow("us,ru switched to ru, previous image") << usRu << 1 << true;
        QTest::newRow("ru only, previous text") << ru << 0 << false;
        QTest::newRow("ru only, previous image") << ru << 0 << true;
    }
    void pasteTabAndEnter() {
        QFETCH(QStringList, layout);
        QFETCH(int, group);
        QFETCH(bool, previousIsImage);
        QVERIFY(useLayout(layout, group));
        PasteTarget target(QStringLiteral(QUILL_PASTE_TARGET));
        QVERIFY(target.start());
        QVERIFY(putPreviousContent(previousIsImage));
        // Taken after useLayout, since setxkbmap itself replaces the map.
        const auto mappingBefore = m_probe.keyboardMapping();

        // The first text mixes Cyrillic and Latin letters, which neither us nor ru alone has keys
        // for. Enter then submits the line field, Tab moves to the area, and the second Enter
        // breaks the line there. That gives one return, and an area of two lines.
        const Segments segments{KeyboardOutputSegment::ofText(QStringLiteral("Привет, world 123")),
                                KeyboardOutputSegment::ofKey(Key::enter),
                                KeyboardOutputSegment::ofKey(Key::tab),
                                KeyboardOutputSegment::ofText(QStringLiteral("вторая строка")),
                                KeyboardOutputSegment::ofKey(Key::enter),
                                KeyboardOutputSegment::ofText(QStringLiteral("line two"))};
        runSync(emulateKeyboard(segments, m_emulator, std::make_shared<SystemClipboard>()));

        // The state is read once, without retrying, so the whole text must be in the window by the
        // time it answers.
        const auto state = target.state();
        QVERIFY(state);
        QCOMPARE(state->value(QStringLiteral("line")).toString(), QStringLiteral("Привет, world 123"));
        QCOMPARE(state->value(QStringLiteral("returns")).toInt(), 1);
        QCOMPARE(state->value(QStringLiteral("area")).toString(), QStringLiteral("вторая строка\nline two"));
        QCOMPARE(state->value(QStringLiteral("focus")).toString(), QStringLiteral("area"));
        // Asks the server and not the emulator, so a press without its release shows up here.
        QCOMPARE(m_probe.keysDown(), QList<int>());
        QCOMPARE(m_probe.activeGroup(), group);
        QCOMPARE(m_probe.keyboardMapping(), mappingBefore);
        // Stays last: a failed check inside the helper leaves the helper alone, and steps placed
        // after it would still run.
        verifyPreviousContent(previousIsImage);
    }

    void unsupportedSegmentLeavesNoKeyDown_data() {
        QTest::addColumn<KeyboardOutputSegment>("unsupported");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("layout");
        QTest::newRow("character code, us")
            << KeyboardOutputSegment::ofCharacterCode(29)
            << QStringLiteral("Прямая передача управляющего символа доступна только на Windows")
            << QStringList{"-layout", "us"};
        QTest::newRow("f8, ru only") << KeyboardOutputSegment::ofKey(Key::f8)
                                     << QStringLiteral(
                                            "Выбранная специальная клавиша доступна только на Windows")
                                     << QStringList{"-layout", "ru"};
    }
    // Segments are typed in order until the unsupported one throws. "first" and Tab have taken
    // effect by then, so the focus is in the area, and the area is empty because "never" is not
    // reached. The error path must also release the keys and give the clipboard back.
    void unsupportedSegmentLeavesNoKeyDown() {
        QFETCH(KeyboardOutputSegment, unsupported);
        QFETCH(QString, message);
        QFETCH(QStringList, layout);
        QVERIFY(useLayout(layout, 0));
        PasteTarget target(QStringLiteral(QUILL_PASTE_TARGET));
        QVERIFY(target.start());
        QVERIFY(putPreviousContent(false));
        const auto mappingBefore = m_probe.keyboardMapping();

        const Segments segments{KeyboardOutputSegment::ofText(QStringLiteral("first")),
                                KeyboardOutputSegment::ofKey(Key::tab), unsupported,
                                KeyboardOutputSegment::ofText(QStringLiteral("never"))};
        QString shown;
        try {
            runSync(emulateKeyboard(segments, m_emulator, std::make_shared<SystemClipboard>()));
        } catch (const UnsupportedFailure& failure) {
            // shown stays empty when nothing is thrown, so the comparison below catches a segment
            // that was silently accepted.
            shown = failure.displayText();
        }
        QCOMPARE(shown, QStringLiteral("Unsupported operation: ") + message);

        const auto state = target.state();
        QVERIFY(state);
        QCOMPARE(state->value(QStringLiteral("line")).toString(), QStringLiteral("first"));
        QCOMPARE(state->value(QStringLiteral("area")).toString(), QString());
        QCOMPARE(state->value(QStringLiteral("focus")).toString(), QStringLiteral("area"));
        QCOMPARE(m_probe.keysDown(), QList<int>());
        QCOMPARE(m_probe.keyboardMapping(), mappingBefore);
        verifyPreviousContent(false);
    }

private:
    // The layout has to be loaded before the group is locked, because group 1 exists only once a
    // layout such as us,ru is in place.
    bool useLayout(const QStringList& layout, int group) {
        if (runTool(QStringLiteral("setxkbmap"), layout).exitCode != 0)
            return false;
        // setxkbmap keeps the locked group of the previous layout, so lock the wanted one every time.
        return m_probe.lockGroup(group);
    }

    /// Another program (xclip) owns the clipboard with text or a PNG image, as a user's copy would.
    bool putPreviousContent(bool image) {
        const QString file =
            m_files.filePath(image ? QStringLiteral("previous.png") : QStringLiteral("previous.txt"));
        const QStringList arguments = image ? QStringList{"-selection", "clipboard", "-t", "image/png", "-i"}
                                            : QStringList{"-selection", "clipboard", "-i"};
        if (runTool(QStringLiteral("xclip"), arguments, file).exitCode != 0)
            return false;
        // xclip claims the clipboard from a background process; wait until it does.
        const QByteArray expected = image ? QByteArrayLiteral("image/png") : QByteArrayLiteral("UTF8_STRING");
        // At most 100 waits of 50 ms, about 5 seconds plus the time the xclip calls take. The
        // first look comes before any wait.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (clipboardTargets().split('\n').contains(expected))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    void verifyPreviousContent(bool image) {
        if (image) {
            QVERIFY2(clipboardTargets().split('\n').contains("image/png"), clipboardTargets().constData());
            const auto png =
                runTool(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-o"});
            QCOMPARE(png.exitCode, 0);
            // Compares the encoded bytes, not the pixels: a restore that decoded the image and
            // wrote a new PNG could show the same picture and still fail.
            QCOMPARE(png.output, m_png);
        } else {
            const auto text = runTool(QStringLiteral("xclip"), {"-selection", "clipboard", "-o"});
            QCOMPARE(text.exitCode, 0);
            QCOMPARE(QString::fromUtf8(text.output), m_previousText);
        }
    }

    X11Probe m_probe;
    QTemporaryDir m_files;
    QByteArray m_png;
    // Holds Latin and Cyrillic, so a restore through a narrower text encoding would be noticed.
    const QString m_previousText = QStringLiteral("previous clipboard, прежний текст");
    std::shared_ptr<KeyEmulator> m_emulator;
};

int main(int argc, char** argv) {
    return runTestOnPrivateXvfb<X11KeyboardTest>(argc, argv);
}

#include "tst_x11_keyboard.moc"
