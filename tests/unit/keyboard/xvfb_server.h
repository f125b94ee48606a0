#pragma once

#include <QString>
#include <sys/types.h>

/// A private Xvfb for one test process, on a display number the server picks itself, so layout changes
/// never reach other tests. Stopped when this object ends (or with the test process).
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    /// Starts the server and waits until it accepts connections; false when it did not start.
    bool start();
    /// ":N".
    [[nodiscard]] const QString& displayName() const { return m_displayName; }

private:
    pid_t m_pid = -1;
    QString m_displayName;
};
