/*
 * Turns keys and characters into Windows input events. sendKey() looks up a virtual-key code and
 * sends one event for it, while sendCharacter() bypasses the keyboard layout and sends UTF-16
 * units. Both end in sendInputs(), which throws when Windows does not accept the whole batch. A
 * press and its release are separate calls, and nothing here remembers what is down, so the caller
 * must pair them.
 */
#include "windows_key_injector.h"

#ifdef _WIN32

#include "base/failure.h"

#include <QList>
#include <stdexcept>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

struct VirtualKey {
    WORD code;
    // Marks keys with the extended scan-code prefix, which tells right Ctrl from left Ctrl and the
    // arrows from those on the numeric keypad.
    bool extended;
};

// The three ranges rely on Key listing letters, digits and function keys consecutively: Key::keyC
// is two past keyA, so it gives 'A' + 2 = 'C', which is its virtual-key code. A key outside the
// ranges and the switch throws std::invalid_argument before an event is sent.
VirtualKey virtualKeyFor(Key key) {
    const int index = static_cast<int>(key);
    if (key >= Key::keyA && key <= Key::keyZ)
        return {static_cast<WORD>('A' + index - static_cast<int>(Key::keyA)), false};
    if (key >= Key::digit0 && key <= Key::digit9)
        return {static_cast<WORD>('0' + index - static_cast<int>(Key::digit0)), false};
    if (key >= Key::f1 && key <= Key::f12)
        return {static_cast<WORD>(VK_F1 + index - static_cast<int>(Key::f1)), false};
    switch (key) {
    case Key::enter:
        return {VK_RETURN, false};
    case Key::tab:
        return {VK_TAB, false};
    case Key::space:
        return {VK_SPACE, false};
    case Key::backspace:
        return {VK_BACK, false};
    case Key::escape:
        return {VK_ESCAPE, false};
    case Key::commandLeft:
    case Key::windowsLeft:
        return {VK_LWIN, true};
    case Key::commandRight:
    case Key::windowsRight:
        return {VK_RWIN, true};
    case Key::shiftLeft:
        return {VK_LSHIFT, false};
    case Key::shiftRight:
        return {VK_RSHIFT, false};
    case Key::altLeft:
        return {VK_LMENU, false};
    case Key::altRight:
        return {VK_RMENU, true};
    case Key::controlLeft:
        return {VK_LCONTROL, false};
    case Key::controlRight:
        return {VK_RCONTROL, true};
    case Key::arrowLeft:
        return {VK_LEFT, true};
    case Key::arrowRight:
        return {VK_RIGHT, true};
    case Key::arrowDown:
        return {VK_DOWN, true};
    case Key::arrowUp:
        return {VK_UP, true};
    case Key::insert:
        return {VK_INSERT, true};
    case Key::rightBracket:
        return {VK_OEM_6, false};
    default:
        break;
    }
    throw std::invalid_argument("WindowsKeyInjector: key without a virtual key");
}

void sendInputs(QList<INPUT> inputs) {
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != static_cast<UINT>(inputs.size()))
        throw PlatformFailure(QStringLiteral("Не удалось отправить нажатие клавиши"));
}

} // namespace

void WindowsKeyInjector::sendKey(Key key, bool down) {
    const VirtualKey virtualKey = virtualKeyFor(key);
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey.code;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtualKey.code, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = (virtualKey.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
    sendInputs({input});
}

KeyShortcut WindowsKeyInjector::pasteShortcut() const {
    return {Key::keyV, {Key::controlLeft}};
}

void WindowsKeyInjector::sendCharacter(char32_t code, bool down) {
    QList<WORD> units;
    // Example: U+1F600 leaves offset 0xF600; its upper bits 0x3D give 0xD83D and its lower ten
    // bits 0x200 give 0xDE00.
    if (code > 0xFFFF) {
        const char32_t offset = code - 0x10000;
        units = {static_cast<WORD>(0xD800 + (offset >> 10)), static_cast<WORD>(0xDC00 + (offset & 0x3FF))};
    } else {
        units = {static_cast<WORD>(code)};
    }
    QList<INPUT> inputs;
    for (const WORD unit : units) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        // With KEYEVENTF_UNICODE wScan carries the UTF-16 unit, and wVk must stay 0.
        input.ki.wScan = unit;
        input.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
        inputs.append(input);
    }
    sendInputs(inputs);
}

#endif
