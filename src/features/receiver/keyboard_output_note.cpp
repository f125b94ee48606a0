/*
 * Builds the note from a fixed opening and an ending chosen by keyboard path. The text starts as
 * the opening alone. Attaching to the registry starts a coroutine that waits for the injector's
 * path, stores the finished sentence and then signals the change.
 */
#include "keyboard_output_note.h"

#include "base/object_guard.h"
#include "keypress_sim/key_emulator.h"

namespace {

// Has no full stop because `textFor` goes on with a comma; the constructor adds the stop itself.
const QString lead = QStringLiteral("Для режима клавиатуры переключитесь в нужную программу. На macOS может "
                                    "потребоваться разрешение «Универсальный доступ»");

// Wayland types a code's characters as themselves, where a GUI field ignores the separators but a terminal
// reads them as control keys (FS is Ctrl+\, which quits a program there).
const QString waylandSeparators = QStringLiteral(
    " Символы GS, FS, RS и US кода по правилу «Как есть» вводятся как символы: терминал примет их "
    "за управляющие клавиши; задайте им замену в настройке специальных символов.");

} // namespace

KeyboardOutputNote::KeyboardOutputNote(QObject* parent)
    : ScreenController(parent)
    , m_text(lead + QLatin1Char('.')) {}

QString KeyboardOutputNote::textFor(KeyboardPath path) {
    switch (path) {
    case KeyboardPath::waylandPortal:
        return lead + QStringLiteral(", а Linux использует Wayland (портал удалённого доступа).") +
               waylandSeparators;
    case KeyboardPath::waylandVirtualKeyboard:
        return lead + QStringLiteral(", а Linux использует Wayland (виртуальная клавиатура).") +
               waylandSeparators;
    case KeyboardPath::waylandUnavailable:
        return lead + QStringLiteral(", а в этом сеансе Wayland нет доступа к вводу с клавиатуры.");
    case KeyboardPath::macQuartz:
    case KeyboardPath::windowsSendInput:
    case KeyboardPath::x11XTest:
        break;
    }
    // The macOS, Windows and X11 paths break out of the switch and share this ending, which has no
    // separator warning.
    return lead + QStringLiteral(", а Linux использует X11/XTest.");
}

void KeyboardOutputNote::attach(Registry& registry) {
    findPath(registry.read(keyInjectorProvider));
}

// The injector is taken by value, so the coroutine shares ownership of it while suspended.
// `attach` drops the returned task, as a QCoro task starts at once and runs on without being
// awaited.
QCoro::Task<void> KeyboardOutputNote::findPath(std::shared_ptr<KeyInjector> injector) {
    const ObjectGuard alive(this);
    const KeyboardPath path = co_await alive(injector->path());
    m_text = textFor(path);
    Q_EMIT textChanged();
}
