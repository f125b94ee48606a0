#pragma once

#include <QGuiApplication>
#include <QString>
#include <QTest>
#include <cstdio>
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

/// main() of a Qt Test whose application must run on a private Xvfb: starts the server, points DISPLAY at
/// it before the application connects, then runs the tests of `Test`.
template <typename Test> int runTestOnPrivateXvfb(int argc, char** argv) {
    XvfbServer server;
    if (!server.start()) {
        std::fputs("Xvfb did not start\n", stderr);
        return 1;
    }
    qputenv("DISPLAY", server.displayName().toUtf8());
    QGuiApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}
