/*
 * Sends macOS key events through system functions looked up by name. A key is translated with
 * KeyEmulator's code table, then its event is created, posted and released.
 */
#include "mac_key_injector.h"

#include "base/failure.h"
#include "key_emulator.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

MacKeyFunctions MacKeyFunctions::initMacFunctions() {
    MacKeyFunctions functions;
#if defined(_WIN32)
    // The pointers stay null here, so isComplete is false and sending throws.
    return functions;
#else
    // dlsym returns null for a name it cannot find. Nothing fails at this point; sendMacKey
    // reports it on the first event.
    functions.createKeyboardEvent =
        reinterpret_cast<CreateKeyboardEvent>(dlsym(RTLD_DEFAULT, "CGEventCreateKeyboardEvent"));
    functions.postEvent = reinterpret_cast<PostEvent>(dlsym(RTLD_DEFAULT, "CGEventPost"));
    functions.release = reinterpret_cast<ReleaseObject>(dlsym(RTLD_DEFAULT, "CFRelease"));
    return functions;
#endif
}

MacKeyInjector::MacKeyInjector()
    : MacKeyInjector(MacKeyFunctions::initMacFunctions()) {}

MacKeyInjector::MacKeyInjector(MacKeyFunctions functions)
    : m_functions(functions) {}

void MacKeyInjector::sendKey(Key key, bool down) {
    sendMacKey(KeyEmulator::getKeyCode(key), down);
}

KeyShortcut MacKeyInjector::pasteShortcut() const {
    return {Key::keyV, {Key::commandLeft}};
}

void MacKeyInjector::sendMacKey(std::uint16_t virtualKey, bool down) {
    if (!m_functions.isComplete()) {
        throw PlatformFailure(QStringLiteral(
            "Эмуляция клавиатуры недоступна: системные функции событий клавиатуры не найдены"));
    }
    void* event = m_functions.createKeyboardEvent(nullptr, virtualKey, down ? 1 : 0);
    if (!event)
        throw PlatformFailure(QStringLiteral("Не удалось создать событие клавиатуры"));
    m_functions.postEvent(hidEventTap, event);
    // The create function hands over ownership, so each event needs one release after posting or
    // it leaks.
    m_functions.release(event);
}
