#pragma once

#include <QList>
#include <QString>

/// Independent looks at an X server's keyboard, over a connection of its own.
class X11Probe {
public:
    /// Connects to the display in DISPLAY; isOpen() tells whether it worked.
    X11Probe();
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    [[nodiscard]] bool isOpen() const { return m_display != nullptr; }
    /// The keycodes the server reports as held down.
    [[nodiscard]] QList<int> keysDown();
    /// Locks the active layout group (0 is the first layout).
    bool lockGroup(int group);
    [[nodiscard]] int activeGroup();
    /// Every keycode's keysyms, to tell whether the keyboard map changed.
    [[nodiscard]] QList<QList<unsigned long>> keyboardMapping();

private:
    struct _XDisplay* m_display = nullptr;
};
