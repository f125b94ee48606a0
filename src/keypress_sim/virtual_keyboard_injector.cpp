/*
 * Types as a Wayland client of its own, through a virtual keyboard whose keymap is made to fit the
 * text. `connectDisplay()` binds the seat and the keyboard manager, `open()` creates the keyboard
 * with a first keymap, and `prepareText()` uploads another when new characters are needed. Keys
 * and characters meet in `sendKeycode()`, which records what is held and flushes each event.
 * `m_reason` doubles as state: a non-empty value makes the next `connectDisplay()` rebuild the
 * connection. Failures after connecting mostly go through `failConnection()`, which tears
 * everything down and throws.
 */
#include "virtual_keyboard_injector.h"

#include "base/failure.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

using namespace Qt::StringLiterals;

namespace {

// `data` is the injector given to `wl_registry_add_listener`. This runs only while events are
// dispatched, in a round trip or from the socket notifier.
void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    static_cast<VirtualKeyboardInjector*>(data)->addGlobal(registry, name, interface);
}

void onGlobalRemove(void* data, wl_registry*, uint32_t name) {
    static_cast<VirtualKeyboardInjector*>(data)->removeGlobal(name);
}

// libwayland keeps a pointer to the listener, not a copy, so it must outlive every registry.
const wl_registry_listener registryListener{onGlobal, onGlobalRemove};

QString noAccess(const QString& reason) {
    return u"Wayland: нет доступа к вводу с клавиатуры: "_s + reason;
}

} // namespace

VirtualKeyboardInjector::VirtualKeyboardInjector(QString displayName)
    : m_displayName(std::move(displayName)) {
    // Event times are milliseconds counted from here; only the distances between them matter.
    m_clock.start();
}

VirtualKeyboardInjector::~VirtualKeyboardInjector() {
    disconnectDisplay();
}

// Takes the first seat and the first manager announced and ignores later ones. The numeric names
// are kept because a removal is announced by name alone.
void VirtualKeyboardInjector::addGlobal(wl_registry* registry, std::uint32_t name, const char* interface) {
    if (!m_seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
        m_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        m_seatName = name;
    } else if (!m_manager && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        m_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        m_managerName = name;
    }
}

// Only records a reason for the next `connectDisplay()` to act on: this runs inside event
// dispatch, where the connection must not be destroyed.
void VirtualKeyboardInjector::removeGlobal(std::uint32_t name) {
    // The keyboard went with its seat or manager; the next output connects again.
    if ((m_seat && name == m_seatName) || (m_manager && name == m_managerName))
        m_reason = u"композитор убрал устройство ввода"_s;
}

// Reuses a connection only if it has no error and no reason was recorded since; otherwise it
// starts again from nothing.
bool VirtualKeyboardInjector::connectDisplay() {
    if (m_display && wl_display_get_error(m_display) == 0 && m_reason.isEmpty())
        return true;
    disconnectDisplay();
    m_reason.clear();
    const QByteArray name = m_displayName.toLocal8Bit();
    m_display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!m_display) {
        m_reason = u"нет подключения к композитору Wayland"_s;
        return false;
    }
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    // One round trip is enough: the compositor announces its existing globals before it answers
    // the sync, so both pointers are settled afterwards.
    if (wl_display_roundtrip(m_display) < 0) {
        m_reason = u"композитор Wayland не отвечает"_s;
    } else if (!m_manager) {
        m_reason = u"композитор не поддерживает виртуальную клавиатуру (zwp_virtual_keyboard_manager_v1)"_s;
    } else if (!m_seat) {
        m_reason = u"у композитора нет устройства ввода (wl_seat)"_s;
    }
    if (!m_reason.isEmpty()) {
        const QString reason = m_reason;
        disconnectDisplay();
        m_reason = reason;
        return false;
    }
    // Events of this connection (globals coming and going, errors) are read as they arrive.
    m_events = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
    // A broken socket stays readable, so the notifier is switched off after a failed dispatch or
    // it would fire endlessly. The display keeps the error, and the next `connectDisplay()` sees
    // it.
    QObject::connect(m_events.get(), &QSocketNotifier::activated, m_events.get(), [this] {
        if (wl_display_dispatch(m_display) < 0)
            m_events->setEnabled(false);
    });
    return true;
}

// Copes with any partly built state and with repeated calls, since a failed connect, a failed
// request and the destructor all end here.
void VirtualKeyboardInjector::disconnectDisplay() {
    // Goes first, so that nothing watches the descriptor when it is closed below.
    m_events.reset();
    if (m_display && wl_display_get_error(m_display) == 0 && m_keyboard) {
        for (const std::uint32_t keycode : std::as_const(m_held))
            zwp_virtual_keyboard_v1_key(m_keyboard, static_cast<std::uint32_t>(m_clock.elapsed()),
                                        keycode - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
        if (m_modifiers)
            zwp_virtual_keyboard_v1_modifiers(m_keyboard, 0, 0, 0, 0);
    }
    m_held.clear();
    m_modifiers = 0;
    // The keyboard goes before the manager and seat it was made from, and the display last,
    // because destroying the others still queues requests on it.
    if (m_keyboard)
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
    if (m_manager)
        zwp_virtual_keyboard_manager_v1_destroy(m_manager);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    m_keyboard = nullptr;
    m_manager = nullptr;
    m_seat = nullptr;
    m_registry = nullptr;
    m_keymap = VirtualKeymap();
    if (m_display) {
        // Disconnecting does not send what is buffered; without this flush the key releases and
        // destroy requests would be lost.
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
        m_display = nullptr;
    }
}

bool VirtualKeyboardInjector::isOffered() {
    return connectDisplay();
}

QCoro::Task<void> VirtualKeyboardInjector::open() {
    if (!connectDisplay())
        throw PlatformFailure(noAccess(m_reason));
    // A reconnect resets `m_keyboard`, so one that is still set belongs to the current connection.
    if (m_keyboard)
        co_return;
    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_manager, m_seat);
    m_keymap = VirtualKeymap();
    // The protocol demands a keymap before the first key event. This one holds the fixed keys
    // only, no characters yet.
    uploadKeymap();
    // A compositor that does not trust this program answers the request with a protocol error.
    if (wl_display_roundtrip(m_display) < 0)
        failConnection(u"композитор отказал в виртуальной клавиатуре"_s);
}

// Blocks the thread during the round trip instead of suspending. Without a connection there is
// nothing to confirm.
QCoro::Task<void> VirtualKeyboardInjector::confirm() {
    if (!m_display)
        co_return;
    if (wl_display_roundtrip(m_display) < 0)
        failConnection(u"соединение с композитором прервано"_s);
}

QCoro::Task<KeyboardPath> VirtualKeyboardInjector::path() {
    co_return KeyboardPath::waylandVirtualKeyboard;
}

KeyShortcut VirtualKeyboardInjector::pasteShortcut() const {
    return {Key::keyV, {Key::controlLeft}};
}

void VirtualKeyboardInjector::sendKey(Key key, bool down) {
    sendKeycode(m_keymap.keycodeOf(key), down);
    // The protocol does not derive modifiers from key events, so their state is sent separately.
    const std::uint32_t mask = VirtualKeymap::modifierMaskOf(key);
    if (mask) {
        // Control has mask 4 and Shift mask 1: pressing both gives 5, and releasing Control leaves
        // 1.
        m_modifiers = down ? (m_modifiers | mask) : (m_modifiers & ~mask);
        zwp_virtual_keyboard_v1_modifiers(m_keyboard, m_modifiers, 0, 0, 0);
        flush();
    }
}

// Returns how many UTF-16 units of `text` the keymap covers. That is less than the whole when the
// distinct characters exceed its room, and the caller then prepares the rest later. A new keymap
// replaces the whole character set, so characters of an earlier text lose their keycodes.
qsizetype VirtualKeyboardInjector::prepareText(QStringView text) {
    if (!m_keyboard)
        throw StateFailure(u"Виртуальная клавиатура не открыта"_s);
    bool changed = false;
    const qsizetype covered = m_keymap.assign(text, changed);
    if (changed)
        uploadKeymap();
    return covered;
}

void VirtualKeyboardInjector::sendCharacter(char32_t code, bool down) {
    std::uint32_t keycode = m_keymap.keycodeOf(code);
    // A press outside the keymap uploads one with just this character, which works without
    // `prepareText()` but costs an upload per new character. A release never changes the keymap;
    // if the character is not in it, nothing is sent.
    if (!keycode && down) {
        const char32_t single[] = {code};
        prepareText(QString::fromUcs4(single, 1));
        keycode = m_keymap.keycodeOf(code);
    }
    if (keycode)
        sendKeycode(keycode, down);
}

// Hands the keymap over in an anonymous memory file, because the protocol takes a descriptor and a
// size.
void VirtualKeyboardInjector::uploadKeymap() {
    const QByteArray text = m_keymap.text();
    const int fd = memfd_create("quillpost-keymap", MFD_CLOEXEC);
    if (fd < 0)
        throw PlatformFailure(
            noAccess(u"не удалось передать раскладку: "_s + QString::fromLocal8Bit(std::strerror(errno))));
    // The compositor reads a NUL-terminated text.
    const qsizetype size = text.size() + 1;
    // `write` may take fewer bytes than asked, so each round continues where the last one stopped.
    // A text of 5 bytes needs 6 written, the last being the NUL that `QByteArray` keeps after its
    // data.
    qsizetype written = 0;
    while (written < size) {
        const ssize_t count = ::write(fd, text.constData() + written, static_cast<size_t>(size - written));
        if (count <= 0) {
            ::close(fd);
            throw PlatformFailure(noAccess(u"не удалось передать раскладку"_s));
        }
        written += count;
    }
    // The library sends a duplicate of the descriptor.
    zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
    ::close(fd);
    flush();
}

void VirtualKeyboardInjector::sendKeycode(std::uint32_t keycode, bool down) {
    if (!m_keyboard)
        throw StateFailure(u"Виртуальная клавиатура не открыта"_s);
    // Drops a release without a recorded press, such as one that follows a reconnect.
    if (!down && !m_held.contains(keycode))
        return;
    // XKB keycodes lie 8 above the evdev codes the protocol carries, so 9 is sent as 1.
    zwp_virtual_keyboard_v1_key(m_keyboard, static_cast<std::uint32_t>(m_clock.elapsed()), keycode - 8,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // A set, so a key pressed twice is held once and a single release clears it.
    if (down)
        m_held.insert(keycode);
    else
        m_held.remove(keycode);
    flush();
}

void VirtualKeyboardInjector::flush() {
    // A full socket (the compositor is behind) is waited out briefly: requests that no longer fit in the
    // library's own buffer would end the connection.
    while (wl_display_flush(m_display) < 0) {
        // Only a full socket is worth waiting for; any other error means the connection is lost.
        if (errno != EAGAIN)
            failConnection(u"соединение с композитором прервано"_s);
        pollfd writable{wl_display_get_fd(m_display), POLLOUT, 0};
        // Waits up to one second per attempt. A timeout (0) and a poll error (negative) both give
        // the connection up.
        if (::poll(&writable, 1, 1000) <= 0)
            failConnection(u"композитор не принимает события клавиатуры"_s);
    }
    if (wl_display_get_error(m_display) != 0)
        failConnection(u"композитор закрыл соединение"_s);
}

void VirtualKeyboardInjector::failConnection(const QString& what) {
    // Read before `disconnectDisplay()`, which closes the display that holds the error.
    const int error = m_display ? wl_display_get_error(m_display) : 0;
    QString reason = what;
    if (error == EPROTO)
        reason += u" (ошибка протокола)"_s;
    else if (error != 0)
        reason += u" ("_s + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
    // The held keys went with the keyboard; the next output connects again.
    m_held.clear();
    // Cleared beforehand because a display without an error, as after a poll timeout, would make
    // `disconnectDisplay()` queue releases to a compositor that is not reading.
    m_modifiers = 0;
    disconnectDisplay();
    // Besides informing the caller, the non-empty reason forces the next `connectDisplay()` to
    // reconnect.
    m_reason = reason;
    throw PlatformFailure(u"Wayland: "_s + reason);
}
