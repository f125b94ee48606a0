#include "keyboard_output.h"

#include "core/failure.h"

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

/// The key press a key segment stands for, on an injector that can send it.
KeyShortcut shortcutFor(KeyboardOutputKey key) {
    switch (key) {
    case KeyboardOutputKey::tab:
        return {Key::tab, {}};
    case KeyboardOutputKey::enter:
        return {Key::enter, {}};
    case KeyboardOutputKey::insert:
        return {Key::insert, {}};
    case KeyboardOutputKey::ctrlRightBracket:
        return {Key::rightBracket, {Key::controlLeft}};
    default:
        break;
    }
    const int index = static_cast<int>(key) - static_cast<int>(KeyboardOutputKey::f1);
    return {static_cast<Key>(static_cast<int>(Key::f1) + index), {}};
}

bool isCommonKey(KeyboardOutputKey key) {
    return key == KeyboardOutputKey::tab || key == KeyboardOutputKey::enter;
}

} // namespace

QCoro::Task<void> emulateKeyboard(QList<KeyboardOutputSegment> segments,
                                  std::shared_ptr<KeyEmulator> emulator, std::shared_ptr<Clipboard> clipboard,
                                  Duration pastePause) {
    ClipboardSnapshot previous;
    const bool windowsOnlyOutput = emulator->injector().supportsWindowsOnlyOutput();
    const KeyShortcut paste = emulator->injector().pasteShortcut();
    std::exception_ptr failure;
    bool clipboardBorrowed = false;
    try {
        for (const KeyboardOutputSegment& segment : std::as_const(segments)) {
            if (segment.text && !segment.text->isEmpty()) {
                if (!clipboardBorrowed) {
                    previous = clipboard->snapshot();
                    clipboardBorrowed = true;
                }
                co_await clipboard->setText(*segment.text);
                co_await pauseFor(pastePause);
                co_await emulator->sendShortcut(paste.key, paste.modifiers);
            } else if (segment.characterCode) {
                if (!windowsOnlyOutput)
                    throw UnsupportedFailure(unsupportedCharacterCodeText());
                co_await emulator->sendCharacterCode(static_cast<char32_t>(*segment.characterCode));
            } else if (segment.key) {
                if (!windowsOnlyOutput && !isCommonKey(*segment.key))
                    throw UnsupportedFailure(unsupportedKeyText());
                const KeyShortcut shortcut = shortcutFor(*segment.key);
                co_await emulator->sendShortcut(shortcut.key, shortcut.modifiers);
            }
        }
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
