/*
 * Asks an X server for its held keys, active layout group and keysym table over a connection
 * opened in the constructor and closed in the destructor. The queries use m_display unchecked, so
 * isOpen() must hold before they are called. lockGroup() reads the group back through
 * activeGroup(), because a request that was sent is not yet one that took effect.
 */
#include "x11_probe.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

X11Probe::X11Probe()
    : m_display(XOpenDisplay(nullptr)) {}

X11Probe::~X11Probe() {
    if (m_display)
        XCloseDisplay(m_display);
}

QList<int> X11Probe::keysDown() {
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    QList<int> down;
    for (int keycode = 0; keycode < 256; ++keycode) {
        // One bit per keycode, lowest bit first: keycode 38 is byte 38 / 8 = 4, bit 38 % 8 = 6.
        if (keys[keycode / 8] & (1 << (keycode % 8)))
            down.append(keycode);
    }
    return down;
}

bool X11Probe::lockGroup(int group) {
    const bool locked = XkbLockGroup(m_display, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(m_display, False);
    return locked && activeGroup() == group;
}

int X11Probe::activeGroup() {
    XkbStateRec state{};
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    return state.group;
}

QList<QList<unsigned long>> X11Probe::keyboardMapping() {
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(m_display, &minKeycode, &maxKeycode);
    int perKeycode = 0;
    KeySym* keysyms = XGetKeyboardMapping(m_display, static_cast<KeyCode>(minKeycode),
                                          maxKeycode - minKeycode + 1, &perKeycode);
    QList<QList<unsigned long>> mapping;
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        QList<unsigned long> row;
        for (int i = 0; i < perKeycode; ++i)
            row.append(keysyms[(keycode - minKeycode) * perKeycode + i]);
        // The server pads rows to a common width; without the padding, tables of different widths
        // still compare equal.
        while (!row.isEmpty() && row.last() == NoSymbol)
            row.removeLast();
        mapping.append(row);
    }
    XFree(keysyms);
    return mapping;
}
