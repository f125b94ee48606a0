/*
 * Maps a key to its X keysym. Letters, digits and function keys are computed as an offset from the
 * first of their run, and the other keys go through a switch. The offsets rely on the declaration
 * order of Key, so a member inserted inside one of these runs would shift the results.
 */
#include "key_keysyms.h"

#include <stdexcept>

#include <X11/keysym.h>

std::uint32_t keysymForKey(Key key) {
    const int index = static_cast<int>(key);
    // For keyC the offset is 2, which gives XK_a + 2 = XK_c.
    if (key >= Key::keyA && key <= Key::keyZ)
        return XK_a + (index - static_cast<int>(Key::keyA));
    if (key >= Key::digit0 && key <= Key::digit9)
        return XK_0 + (index - static_cast<int>(Key::digit0));
    if (key >= Key::f1 && key <= Key::f12)
        return XK_F1 + (index - static_cast<int>(Key::f1));
    switch (key) {
    case Key::enter:
        return XK_Return;
    case Key::tab:
        return XK_Tab;
    case Key::space:
        return XK_space;
    case Key::backspace:
        return XK_BackSpace;
    case Key::escape:
        return XK_Escape;
    case Key::commandLeft:
    case Key::windowsLeft:
        return XK_Super_L;
    case Key::commandRight:
    case Key::windowsRight:
        return XK_Super_R;
    case Key::shiftLeft:
        return XK_Shift_L;
    case Key::shiftRight:
        return XK_Shift_R;
    case Key::altLeft:
        return XK_Alt_L;
    case Key::altRight:
        return XK_Alt_R;
    case Key::controlLeft:
        return XK_Control_L;
    case Key::controlRight:
        return XK_Control_R;
    case Key::arrowLeft:
        return XK_Left;
    case Key::arrowRight:
        return XK_Right;
    case Key::arrowDown:
        return XK_Down;
    case Key::arrowUp:
        return XK_Up;
    case Key::insert:
        return XK_Insert;
    case Key::rightBracket:
        return XK_bracketright;
    // The default branch hides a forgotten key from compiler coverage checks; it shows only as the
    // exception below.
    default:
        break;
    }
    throw std::invalid_argument("keysymForKey: key without a keysym");
}
