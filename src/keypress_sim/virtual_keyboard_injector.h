#pragma once

#include "key_injector.h"
#include "virtual_keymap.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <memory>

class QSocketNotifier;
struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

/// Types through the virtual keyboard protocol of wlroots compositors (zwp_virtual_keyboard_manager_v1),
/// on a Wayland connection of its own. Each text gets a keymap that holds its characters (any Unicode,
/// control characters included), so what arrives does not depend on the user's layout.
class VirtualKeyboardInjector : public KeyInjector {
public:
    /// `displayName` empty: the display of WAYLAND_DISPLAY.
    explicit VirtualKeyboardInjector(QString displayName = {});
    /// Releases every key still held and removes the keyboard.
    ~VirtualKeyboardInjector() override;
    VirtualKeyboardInjector(const VirtualKeyboardInjector&) = delete;
    VirtualKeyboardInjector& operator=(const VirtualKeyboardInjector&) = delete;

    /// Connects (once) and tells whether the compositor offers the protocol and a seat.
    bool isOffered();
    /// Why `isOffered()` was false, in Russian.
    [[nodiscard]] const QString& unavailableReason() const { return m_reason; }

    QCoro::Task<void> open() override;
    /// A round trip to the compositor: every request sent so far has been handled.
    QCoro::Task<void> confirm() override;
    QCoro::Task<KeyboardPath> path() override;
    void sendKey(Key key, bool down) override;
    /// Ctrl+V; unused, text is typed.
    [[nodiscard]] KeyShortcut pasteShortcut() const override;
    [[nodiscard]] bool typesText() const override { return true; }
    /// Uploads a keymap with the characters of (the leading part of) `text` unless the current one has them.
    qsizetype prepareText(QStringView text) override;
    void sendCharacter(char32_t code, bool down) override;

    /// Registry callbacks (C linkage through the listener).
    void addGlobal(wl_registry* registry, std::uint32_t name, const char* interface);
    void removeGlobal(std::uint32_t name);

private:
    bool connectDisplay();
    void disconnectDisplay();
    void uploadKeymap();
    void sendKeycode(std::uint32_t keycode, bool down);
    void flush();
    [[noreturn]] void failConnection(const QString& what);

    QString m_displayName;
    QString m_reason;
    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    std::uint32_t m_seatName = 0;
    zwp_virtual_keyboard_manager_v1* m_manager = nullptr;
    std::uint32_t m_managerName = 0;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
    std::unique_ptr<QSocketNotifier> m_events;
    VirtualKeymap m_keymap;
    QSet<std::uint32_t> m_held;
    std::uint32_t m_modifiers = 0;
    QElapsedTimer m_clock;
};
