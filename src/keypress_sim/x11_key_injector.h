#pragma once

#include "key_injector.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

struct _XDisplay;

/// Key events on an X11 display through the XTest extension. Ctrl+V pastes.
///
/// Keys are found by their keysym in the current keyboard map, so the same events work whatever layout
/// is active. A key that only another layout group carries (Latin V while Russian is active) is pressed
/// on its physical key, as a user would; toolkits match shortcuts through their Latin group. A key that
/// no group carries (V under a Russian-only layout) is put on a spare keycode for the time it is held.
class X11KeyInjector : public KeyInjector {
public:
    /// Uses the display of the running Qt application when it runs on X11, or opens its own.
    X11KeyInjector();
    /// Uses a display the caller keeps open.
    explicit X11KeyInjector(_XDisplay* display);
    /// Releases every key still held and undoes every spare keycode mapping.
    ~X11KeyInjector() override;

    X11KeyInjector(const X11KeyInjector&) = delete;
    X11KeyInjector& operator=(const X11KeyInjector&) = delete;

    void sendKey(Key key, bool down) override;
    /// Ctrl+V.
    [[nodiscard]] KeyShortcut pasteShortcut() const override;

private:
    _XDisplay* display();
    /// The keycode that produces `keysym`, mapping a spare one when no key carries it.
    unsigned lookUpKeycode(unsigned long keysym, bool mapSpare);
    unsigned mapSpareKeycode(unsigned long keysym);
    void unmapSpareKeycode(unsigned keycode);
    void fakeKeyEvent(unsigned keycode, bool down);
    void checkErrors(const QString& what);

    [[nodiscard]] bool displayUsable() const;

    enum class DisplaySource { none, caller, qtApplication, own };

    _XDisplay* m_display = nullptr;
    DisplaySource m_displaySource = DisplaySource::none;
    /// The Qt application whose display is borrowed; the display closes with it.
    QPointer<QObject> m_displayOwner;
    /// Keys held down, with the keycode they were pressed on, so the release goes to the same key.
    QHash<Key, unsigned> m_held;
    /// Spare keycodes mapped for a held key.
    QList<unsigned> m_spareKeycodes;
};
