#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

/// A headless sway for one test process: a runtime folder and Wayland socket of its own, the pixman
/// renderer, no input devices and no Xwayland. Root may not run sway, so as root it runs as "nobody".
class SwayCompositor {
public:
    SwayCompositor() = default;
    ~SwayCompositor();
    SwayCompositor(const SwayCompositor&) = delete;
    SwayCompositor& operator=(const SwayCompositor&) = delete;

    /// Starts sway and waits until its socket exists; false, with `failure()` saying why, when it did not.
    bool start();
    [[nodiscard]] const QString& failure() const { return m_failure; }
    /// The absolute path of the Wayland socket, usable as WAYLAND_DISPLAY.
    [[nodiscard]] const QString& socketPath() const { return m_socketPath; }
    /// The environment of a Qt program that runs as a native Wayland client of this compositor.
    [[nodiscard]] QProcessEnvironment clientEnvironment() const;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_failure;
    QString m_socketPath;
};
