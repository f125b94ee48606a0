// The note on the output mode screen names the keyboard path the injector reports, once it has found it.
#include "features/receiver/keyboard_output_note.h"
#include "keypress_sim/key_emulator.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

/// Reports its path after a turn of the event loop, as the Wayland injector does after asking D-Bus.
class PathInjector : public KeyInjector {
public:
    explicit PathInjector(KeyboardPath path)
        : m_path(path) {}
    QCoro::Task<KeyboardPath> path() override {
        co_await delayFor(Duration{1});
        co_return m_path;
    }
    void sendKey(Key, bool) override {}
    KeyShortcut pasteShortcut() const override { return {Key::keyV, {Key::controlLeft}}; }

private:
    KeyboardPath m_path;
};

const QString lead = QStringLiteral("Для режима клавиатуры переключитесь в нужную программу. На macOS может "
                                    "потребоваться разрешение «Универсальный доступ»");

// What a terminal makes of the separators typed as themselves.
const QString separators = QStringLiteral(
    " Символы GS, FS, RS и US кода по правилу «Как есть» вводятся как символы: терминал примет их "
    "за управляющие клавиши; задайте им замену в настройке специальных символов.");

} // namespace

Q_DECLARE_METATYPE(KeyboardPath)

class KeyboardOutputNoteTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namesThePath_data() {
        QTest::addColumn<KeyboardPath>("path");
        QTest::addColumn<QString>("note");
        QTest::newRow("X11") << KeyboardPath::x11XTest
                             << lead + QStringLiteral(", а Linux использует X11/XTest.");
        QTest::newRow("macOS") << KeyboardPath::macQuartz
                               << lead + QStringLiteral(", а Linux использует X11/XTest.");
        QTest::newRow("portal") << KeyboardPath::waylandPortal
                                << lead +
                                       QStringLiteral(
                                           ", а Linux использует Wayland (портал удалённого доступа).") +
                                       separators;
        QTest::newRow("virtual keyboard")
            << KeyboardPath::waylandVirtualKeyboard
            << lead + QStringLiteral(", а Linux использует Wayland (виртуальная клавиатура).") + separators;
        QTest::newRow("neither") << KeyboardPath::waylandUnavailable
                                 << lead + QStringLiteral(
                                               ", а в этом сеансе Wayland нет доступа к вводу с клавиатуры.");
    }
    void namesThePath() {
        QFETCH(KeyboardPath, path);
        QFETCH(QString, note);
        Registry registry;
        registry.overrideWithValue<KeyInjector>(keyInjectorProvider, std::make_shared<PathInjector>(path));
        KeyboardOutputNote controller;
        // Until the path is known, the note does not guess it.
        QCOMPARE(controller.text(), lead + QLatin1Char('.'));
        QSignalSpy changed(&controller, &KeyboardOutputNote::textChanged);
        controller.attachTo(registry);
        QVERIFY(changed.wait());
        QCOMPARE(controller.text(), note);
    }
};

QTEST_GUILESS_MAIN(KeyboardOutputNoteTest)
#include "tst_keyboard_output_note.moc"
