#pragma once

#include "key_injector.h"

#include <QString>
#include <memory>

class PortalKeyInjector;
class VirtualKeyboardInjector;

/// True when this program runs in a Wayland session: XDG_SESSION_TYPE says so, or, where it names no
/// session type, WAYLAND_DISPLAY names a display. XTest there reaches only programs under Xwayland.
[[nodiscard]] bool isWaylandSession(const QString& waylandDisplay, const QString& sessionType);

/// Keyboard output in a Wayland session, through the first way the desktop offers: its RemoteDesktop portal
/// (GNOME, KDE), else the compositor's virtual keyboard protocol (sway and other wlroots compositors). The
/// choice is made on first use and kept; while there is none, every output fails with the reason.
class WaylandKeyInjector : public KeyInjector, public std::enable_shared_from_this<WaylandKeyInjector> {
public:
    /// Either may be null (not tried).
    WaylandKeyInjector(std::shared_ptr<PortalKeyInjector> portal,
                       std::shared_ptr<VirtualKeyboardInjector> virtualKeyboard);
    ~WaylandKeyInjector() override;

    QCoro::Task<void> open() override;
    QCoro::Task<void> confirm() override;
    QCoro::Task<KeyboardPath> path() override;
    void sendKey(Key key, bool down) override;
    [[nodiscard]] KeyShortcut pasteShortcut() const override;
    [[nodiscard]] bool typesText() const override { return true; }
    qsizetype prepareText(QStringView text) override;
    void sendCharacter(char32_t code, bool down) override;

private:
    QCoro::Task<void> choose();
    KeyInjector& chosen() const;

    std::shared_ptr<PortalKeyInjector> m_portal;
    std::shared_ptr<VirtualKeyboardInjector> m_virtualKeyboard;
    KeyInjector* m_chosen = nullptr;
    QString m_reason;
};

/// The Wayland injector of this session: the portal on the session bus, keeping its restore token in the
/// registered preferences, and the virtual keyboard on WAYLAND_DISPLAY.
[[nodiscard]] std::shared_ptr<KeyInjector> createWaylandKeyInjector();
