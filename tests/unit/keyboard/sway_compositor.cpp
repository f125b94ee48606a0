/*
 * Starts sway in a temporary folder with its own configuration and takes the appearance of a
 * Wayland socket there as the sign that it is up. start() has to succeed before the socket path or
 * clientEnvironment() is of use, and each way it can fail leaves a reason in `m_failure`. As root,
 * sway is launched through setpriv under another user, otherwise directly; in both cases it is
 * told to end when its parent dies.
 */
#include "sway_compositor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

SwayCompositor::~SwayCompositor() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The process has to be gone before the members are destroyed, since the temporary folder it
    // works in is deleted with them.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool SwayCompositor::start() {
    // Looked up first because the full path is needed twice: to start sway directly, or to hand it
    // to setpriv as an argument.
    const QString sway = QStandardPaths::findExecutable(QStringLiteral("sway"));
    if (sway.isEmpty()) {
        m_failure = QStringLiteral("sway is not installed");
        return false;
    }
    if (!m_folder.isValid()) {
        m_failure = QStringLiteral("no temporary folder");
        return false;
    }
    // A fresh runtime folder means that any socket found in it later is this sway's. Its mode is
    // set explicitly because mkpath() leaves it to the umask.
    const QString runtime = m_folder.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    ::chmod(runtime.toLocal8Bit().constData(), 0700);
    QFile config(m_folder.filePath(QStringLiteral("config")));
    if (!config.open(QIODevice::WriteOnly)) {
        m_failure = QStringLiteral("cannot write the sway configuration");
        return false;
    }
    // No bindings: a typed key must reach the focused window, never the compositor.
    config.write("xwayland disable\noutput HEADLESS-1 resolution 1024x768\n");
    // Closing flushes the text to disk before sway reads it.
    config.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without the session's display variables sway has no desktop to attach to as a nested window.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    // Errors join normal output, so the failure text below can quote both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);

    QStringList arguments{QStringLiteral("-c"), config.fileName()};
    if (::geteuid() == 0) {
        // sway refuses to run as root; its folders must belong to the user it runs as.
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            m_failure = QStringLiteral("running as root and there is no user \"nobody\" to run sway as");
            return false;
        }
        // sway's buffers are shared memory files in /dev/shm; a root-only /dev/shm (a bare chroot where
        // it is not mounted) would leave it unable to draw a client's window.
        struct stat shm {};
        // "nobody" reaches the folder through the permissions for others: mode 1777 has that write
        // bit, 0755 does not.
        if (::stat("/dev/shm", &shm) != 0 || (shm.st_mode & S_IWOTH) == 0) {
            m_failure = QStringLiteral("/dev/shm is not writable for \"nobody\", whom sway runs as");
            return false;
        }
        // The temporary folder itself is included: it is open to its owner only, so otherwise
        // "nobody" could not reach what lies inside.
        for (const QString& path : {m_folder.path(), runtime, config.fileName()}) {
            if (::chown(path.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                m_failure = QStringLiteral("cannot hand %1 to \"nobody\"").arg(path);
                return false;
            }
        }
        // setpriv replaces itself with sway, so the process that terminate() signals is sway. The
        // death signal is requested here and not in a child modifier, because the kernel clears it
        // when the user changes.
        m_process.setProgram(QStringLiteral("setpriv"));
        arguments = QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                                QStringLiteral("--clear-groups"),
                                QStringLiteral("--pdeathsig=TERM"),
                                QStringLiteral("--"),
                                sway} +
                    arguments;
    } else {
        m_process.setProgram(sway);
        // Runs in the child before sway is loaded, and the setting survives that step. It covers a
        // test that crashes, where the destructor never runs.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }
    // QUILL_SWAY_LOG=<file> keeps sway's debug log there, for a failure to look into.
    const QString debugLog = qEnvironmentVariable("QUILL_SWAY_LOG");
    if (!debugLog.isEmpty()) {
        arguments << QStringLiteral("-d");
        m_process.setStandardOutputFile(debugLog);
    }
    m_process.setArguments(arguments);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        m_failure = QStringLiteral("sway did not start: ") + m_process.errorString();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        const QStringList sockets =
            QDir(runtime).entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files);
        for (const QString& name : sockets) {
            // The lock file, such as wayland-1.lock beside wayland-1, matches the pattern too but
            // cannot be connected to.
            if (!name.endsWith(QLatin1String(".lock"))) {
                m_socketPath = QDir(runtime).filePath(name);
                return true;
            }
        }
        // Serves as the pause between looks, and ends the loop early if sway exits instead of
        // using up the 20 seconds.
        if (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(50))
            break;
    }
    const QStringList log = QString::fromLocal8Bit(m_process.readAll()).split(QLatin1Char('\n'));
    // Keeps the last eight lines: of 100 it starts at index 92, and of three the lower bound of 0
    // keeps all.
    m_failure = QStringLiteral("sway did not open its Wayland socket; its last words:\n") +
                log.mid(std::max<qsizetype>(0, log.size() - 8)).join(QLatin1Char('\n'));
    return false;
}

QProcessEnvironment SwayCompositor::clientEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    // An absolute path lets a client find the socket without sharing sway's XDG_RUNTIME_DIR, which
    // is not passed on here.
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socketPath);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    return environment;
}
