/*
 * Presses and releases keys on an X server by faking events with XTest. sendKey() turns a key into
 * a keysym, lookUpKeycode() finds a keycode for it in the current map, and fakeKeyEvent() sends
 * the event; where a press finds no keycode, mapSpareKeycode() assigns the keysym to an unused one
 * until release. m_held ties a pressed key to its keycode, so a layout change in between does not
 * misdirect the release. The connection is looked for on first use unless the caller gave one.
 */
#include "x11_key_injector.h"

#include "base/failure.h"
#include "key_keysyms.h"

#include <QGuiApplication>
#include <climits>
#include <stdexcept>

// Xlib's macros (None, Bool, Status, ...) clash with Qt names, so its headers come last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Xlib's error handler is process-wide and takes no user pointer, so the code passes through this
// global; traps must not overlap, since a new one resets it.
int lastXErrorCode = 0;

int recordXError(Display*, XErrorEvent* event) {
    lastXErrorCode = event->error_code;
    return 0;
}

/// Turns X errors of a block of requests into a code to check, instead of Xlib's default of ending
/// the process.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display)
        : m_display(display) {
        // Errors of requests sent earlier still reach the previous handler; without this round
        // trip they would be counted against the trapped block.
        XSync(m_display, False);
        lastXErrorCode = 0;
        m_previous = XSetErrorHandler(recordXError);
    }
    ~XErrorTrap() { XSetErrorHandler(m_previous); }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    /// Waits until the server has handled the requests; true when one of them failed.
    bool failed() {
        XSync(m_display, False);
        return lastXErrorCode != 0;
    }

private:
    Display* m_display;
    int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

// Owns a snapshot of the key types and keysyms; a mapping changed later shows only in a new one.
struct KeyboardMap {
    explicit KeyboardMap(Display* display)
        : desc(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
        if (!desc)
            throw PlatformFailure(QStringLiteral("Не удалось прочитать раскладку клавиатуры X11"));
    }
    ~KeyboardMap() { XkbFreeKeyboard(desc, 0, True); }
    KeyboardMap(const KeyboardMap&) = delete;
    KeyboardMap& operator=(const KeyboardMap&) = delete;
    XkbDescPtr desc;
};

} // namespace

X11KeyInjector::X11KeyInjector() = default;

X11KeyInjector::X11KeyInjector(_XDisplay* display)
    : m_display(display)
    , m_displaySource(display ? DisplaySource::caller : DisplaySource::none) {}

X11KeyInjector::~X11KeyInjector() {
    // Also unusable when the Qt application that lent the display is gone: its connection is
    // closed then and must not be touched.
    if (!displayUsable())
        return;
    for (auto it = m_held.cbegin(); it != m_held.cend(); ++it) {
        XTestFakeKeyEvent(m_display, it.value(), False, CurrentTime);
    }
    m_held.clear();
    for (const unsigned keycode : std::as_const(m_spareKeycodes)) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(m_display, static_cast<int>(keycode), 1, &none, 1);
    }
    // Pushes the requests out and waits for the server, since a borrowed connection stays open and
    // nothing later here would flush it.
    XSync(m_display, False);
    if (m_displaySource == DisplaySource::own)
        XCloseDisplay(m_display);
}

bool X11KeyInjector::displayUsable() const {
    return m_display && (m_displaySource != DisplaySource::qtApplication || !m_displayOwner.isNull());
}

_XDisplay* X11KeyInjector::display() {
    if (m_display) {
        if (!displayUsable())
            throw PlatformFailure(
                QStringLiteral("Эмуляция клавиатуры недоступна: нет подключения к X-серверу"));
        return m_display;
    }
    Display* display = nullptr;
    bool owns = false;
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        display = x11->display();
    if (!display) {
        display = XOpenDisplay(nullptr);
        owns = display != nullptr;
    }
    if (!display)
        throw PlatformFailure(QStringLiteral("Эмуляция клавиатуры недоступна: нет подключения к X-серверу"));
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        if (owns)
            XCloseDisplay(display);
        throw PlatformFailure(
            QStringLiteral("Эмуляция клавиатуры недоступна: X-сервер не поддерживает расширение XTEST"));
    }
    // Stored only after the XTest check, so a failed attempt leaves m_display null and the next
    // call tries again.
    m_display = display;
    m_displaySource = owns ? DisplaySource::own : DisplaySource::qtApplication;
    if (!owns)
        m_displayOwner = qGuiApp;
    return m_display;
}

KeyShortcut X11KeyInjector::pasteShortcut() const {
    return {Key::keyV, {Key::controlLeft}};
}

void X11KeyInjector::sendKey(Key key, bool down) {
    // Throws for a lost connection before m_held is changed.
    display();
    if (down) {
        // A repeated press reuses the recorded keycode, as auto-repeat does, and needs no second
        // lookup.
        unsigned keycode = m_held.value(key, 0);
        if (!keycode)
            keycode = lookUpKeycode(keysymForKey(key), true);
        try {
            fakeKeyEvent(keycode, true);
        } catch (...) {
            // A spare mapped for this press would otherwise stay mapped with no held key to
            // release it; on a repeated press the key is still held and keeps its mapping.
            if (m_spareKeycodes.contains(keycode) && !m_held.contains(key))
                unmapSpareKeycode(keycode);
            throw;
        }
        m_held.insert(key, keycode);
        return;
    }
    unsigned keycode = m_held.take(key);
    if (!keycode)
        keycode = lookUpKeycode(keysymForKey(key), false);
    if (!keycode)
        return; // no key carries it, so none can be down
    fakeKeyEvent(keycode, false);
    // Two keys with the same keysym share one spare keycode, because the second lookup finds the
    // mapping of the first; it stays until the last of them is released.
    if (m_spareKeycodes.contains(keycode) && !m_held.values().contains(keycode))
        unmapSpareKeycode(keycode);
}

unsigned X11KeyInjector::lookUpKeycode(unsigned long keysym, bool mapSpare) {
    Display* display = this->display();
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    unsigned best = 0;
    int bestRank = INT_MAX;
    {
        const KeyboardMap map(display);
        XkbDescPtr xkb = map.desc;
        for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
            const int groups = XkbKeyNumGroups(xkb, keycode);
            // Skipped also because the modulo below would divide by zero.
            if (groups == 0)
                continue;
            // A key with fewer groups than the active one wraps around, as the server does by default.
            const int activeGroup = state.group % groups;
            for (int group = 0; group < groups; ++group) {
                if (XkbKeyGroupWidth(xkb, keycode, group) < 1 ||
                    XkbKeySymEntry(xkb, keycode, 0, group) != keysym)
                    continue;
                // Best: the key gives the keysym in the active group. Next: an earlier-listed group,
                // which is where toolkits look for the Latin letters of shortcuts.
                const int rank = group == activeGroup ? 0 : 1 + group;
                // With group 1 active, a key giving the keysym in group 1 ranks 0 and one giving
                // it in group 0 ranks 1. The strict comparison keeps the lowest keycode among
                // equals.
                if (rank < bestRank) {
                    bestRank = rank;
                    best = static_cast<unsigned>(keycode);
                }
            }
        }
    }
    if (best || !mapSpare)
        return best;
    return mapSpareKeycode(keysym);
}

unsigned X11KeyInjector::mapSpareKeycode(unsigned long keysym) {
    Display* display = this->display();
    unsigned spare = 0;
    {
        const KeyboardMap map(display);
        XkbDescPtr xkb = map.desc;
        // The highest unused keycode: far from the keys of a real keyboard.
        for (int keycode = xkb->max_key_code; keycode >= xkb->min_key_code; --keycode) {
            if (XkbKeyNumSyms(xkb, keycode) == 0 &&
                !m_spareKeycodes.contains(static_cast<unsigned>(keycode))) {
                spare = static_cast<unsigned>(keycode);
                break;
            }
        }
    }
    if (!spare)
        throw PlatformFailure(QStringLiteral("Не удалось найти свободную клавишу для эмуляции нажатия"));
    KeySym lower = NoSymbol;
    KeySym upper = NoSymbol;
    // Both cases go on the key, so for the keysym v a held Shift gives V, as on an ordinary key.
    XConvertCase(keysym, &lower, &upper);
    KeySym keysyms[2] = {lower, upper};
    XErrorTrap trap(display);
    XChangeKeyboardMapping(display, static_cast<int>(spare), 2, keysyms, 1);
    if (trap.failed())
        throw PlatformFailure(QStringLiteral("Не удалось назначить клавишу для эмуляции нажатия"));
    m_spareKeycodes.append(spare);
    return spare;
}

void X11KeyInjector::unmapSpareKeycode(unsigned keycode) {
    m_spareKeycodes.removeAll(keycode);
    Display* display = this->display();
    KeySym none = NoSymbol;
    XErrorTrap trap(display);
    XChangeKeyboardMapping(display, static_cast<int>(keycode), 1, &none, 1);
    (void)trap.failed(); // the key is released already; a stale mapping of a spare keycode is harmless
}

void X11KeyInjector::fakeKeyEvent(unsigned keycode, bool down) {
    Display* display = this->display();
    XErrorTrap trap(display);
    const bool sent = XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime) != 0;
    // failed() comes first so that the round trip takes place even when nothing was sent; the
    // server has handled the event before the caller changes a mapping.
    if (trap.failed() || !sent)
        throw PlatformFailure(QStringLiteral("Не удалось отправить событие клавиатуры X11"));
}
