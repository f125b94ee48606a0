#include "keyboard_output.h"

#include "base/failure.h"

#include <exception>

const Provider<Duration> keyboardPastePauseProvider =
    durationProvider(QStringLiteral("keyboardPastePauseProvider"), Duration{50});

namespace {

QString unsupportedCharacterCodeText() {
    return QStringLiteral("Прямая передача управляющего символа доступна только на Windows");
}

QString unsupportedKeyText() {
    return QStringLiteral("Выбранная специальная клавиша доступна только на Windows");
}

/// Tab and Enter work on every platform; any other key press is one that only Windows carries out.
bool isCommonKey(const KeyShortcut& shortcut) {
    return shortcut.modifiers.isEmpty() && (shortcut.key == Key::tab || shortcut.key == Key::enter);
}

} // namespace

QCoro::Task<void> emulateKeyboard(QList<KeyboardOutputSegment> segments,
                                  std::shared_ptr<KeyEmulator> emulator, std::shared_ptr<Clipboard> clipboard,
                                  Duration pastePause) {
    ClipboardSnapshot previous;
    KeyInjector& injector = emulator->injector();
    const bool windowsOnlyOutput = injector.supportsWindowsOnlyOutput();
    const bool typesText = injector.typesText();
    const KeyShortcut paste = injector.pasteShortcut();
    std::exception_ptr failure;
    bool clipboardBorrowed = false;
    try {
        co_await injector.open();
        for (const KeyboardOutputSegment& segment : std::as_const(segments)) {
            if (segment.text && !segment.text->isEmpty() && typesText) {
                co_await emulator->typeText(*segment.text);
            } else if (segment.text && !segment.text->isEmpty()) {
                if (!clipboardBorrowed) {
                    previous = clipboard->snapshot();
                    clipboardBorrowed = true;
                }
                co_await clipboard->setText(*segment.text);
                co_await delayFor(pastePause);
                co_await emulator->sendShortcut(paste.key, paste.modifiers);
            } else if (segment.characterCode) {
                if (!windowsOnlyOutput)
                    throw UnsupportedFailure(unsupportedCharacterCodeText());
                co_await emulator->sendCharacterCode(static_cast<char32_t>(*segment.characterCode));
            } else if (segment.key) {
                if (!windowsOnlyOutput && !isCommonKey(*segment.key))
                    throw UnsupportedFailure(unsupportedKeyText());
                co_await emulator->sendShortcut(segment.key->key, segment.key->modifiers);
            }
        }
        // Where the system answers for the events (a Wayland portal or compositor), output that it
        // refused does not count as entered.
        co_await injector.confirm();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // An untouched clipboard stays with its owner instead of becoming a copy held by this program.
        if (clipboardBorrowed)
            co_await clipboard->restore(previous);
    } catch (...) {
        // The code has been entered (or its own failure is what the user needs to see); a clipboard
        // that cannot be put back does not turn the output into a failure.
    }
    if (failure)
        std::rethrow_exception(failure);
}
