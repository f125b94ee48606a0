/*
 * Puts one end of a socat pseudo-terminal pair in place of a serial device node and reads what
 * arrives at the other end. `setUp` checks the surroundings before it changes anything, then
 * starts socat, mounts its terminal over the device name and opens the peer. It must succeed
 * before `read`, which polls that peer. Members record what has been done, so the destructor
 * undoes just that much after an early return as well.
 */
#include "pty_serial_device.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
dev_t deviceNumber(const QString& path) {
    struct stat info {};
    // Zero covers both a missing path and one that is no character device; `setUp` passes over
    // such names.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return 0;
    return info.st_rdev;
}

/// The link text naming this process's mount namespace, as readlink(1) shows it.
QString mountNamespace() {
    char target[128] = {};
    const auto length = ::readlink("/proc/self/ns/mnt", target, sizeof(target) - 1);
    // readlink adds no terminating zero, so the length bounds the text. A failure gives an empty
    // string, which `setUp` takes as a reason to refuse.
    return length > 0 ? QString::fromLocal8Bit(target, length) : QString();
}
} // namespace

PtySerialDevice::~PtySerialDevice() {
    if (m_peer >= 0)
        ::close(m_peer);
    // MNT_DETACH takes the mount off the name at once, even if something still has the terminal
    // open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_device).constData(), MNT_DETACH);
    if (m_socat.state() != QProcess::NotRunning) {
        m_socat.terminate();
        m_socat.waitForFinished(3000);
    }
}

QString PtySerialDevice::setUp(const QStringList& listed) {
    // Laying a pseudo-terminal over a device name is only safe where nobody else can see it.
    const QString outer = qEnvironmentVariable("QUILL_OUTER_MOUNT_NS");
    const QString inner = mountNamespace();
    // Equal names mean the process still shares the outer namespace, where a mount would be seen
    // by others.
    if (outer.isEmpty() || inner.isEmpty() || inner == outer)
        return QStringLiteral("not in a private mount namespace; run through run_in_mount_namespace.sh");
    if (qEnvironmentVariableIsEmpty("LD_PRELOAD") ||
        qEnvironmentVariable("LD_PRELOAD") != qEnvironmentVariable("QUILL_TIOCM_SHIM"))
        return QStringLiteral("the TIOCM ioctl shim is not preloaded");
    for (const QString& name : listed) {
        if (name.startsWith(QLatin1String("/dev/")) && deviceNumber(name) != 0) {
            m_device = name;
            break;
        }
    }
    if (m_device.isEmpty())
        return QStringLiteral("libserialport lists no serial device node to stand in for");
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");

    const QString ours = m_dir.filePath(QStringLiteral("port"));
    const QString peer = m_dir.filePath(QStringLiteral("peer"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The shim is meant for this process alone, so socat starts without it.
    environment.remove(QStringLiteral("LD_PRELOAD"));
    m_socat.setProcessEnvironment(environment);
    m_socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + ours,
                                            QStringLiteral("pty,raw,echo=0,link=") + peer});
    if (!m_socat.waitForStarted(5000))
        return QStringLiteral("socat did not start");
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(ours) && QFileInfo::exists(peer); }, 10000))
        return QStringLiteral("socat made no pseudo-terminals");

    // socat's link is resolved to the terminal node itself, which gives the mount and the device
    // number check the same path.
    const QString pty = QFileInfo(ours).canonicalFilePath();
    if (::mount(QFile::encodeName(pty).constData(), QFile::encodeName(m_device).constData(), nullptr, MS_BIND,
                nullptr) != 0)
        return QStringLiteral("cannot bind-mount the pseudo-terminal over %1: %2")
            .arg(m_device, QString::fromLocal8Bit(std::strerror(errno)));
    m_mounted = true;
    // Never write unless the name now leads to the pseudo-terminal.
    if (deviceNumber(m_device) != deviceNumber(pty))
        qFatal("the device name does not lead to the pseudo-terminal");

    // O_NOCTTY keeps the terminal from becoming this process's controlling one, and O_NONBLOCK
    // keeps a read from hanging.
    m_peer = ::open(QFile::encodeName(peer).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (m_peer < 0)
        qFatal("cannot open the other end of the pseudo-terminal: %s", std::strerror(errno));
    return {};
}

QByteArray PtySerialDevice::read(int expected) {
    QByteArray received;
    // Bounds the whole wait: after ten seconds the caller gets whatever has arrived, possibly
    // fewer bytes than expected.
    QDeadlineTimer guard(10000);
    while (!guard.hasExpired()) {
        pollfd entry{m_peer, POLLIN, 0};
        // After the expected bytes, wait a little longer so that any extra byte would show.
        const int timeout = received.size() >= expected ? 200 : 100;
        const int ready = ::poll(&entry, 1, timeout);
        if (ready <= 0) {
            // Silence ends the loop only once enough bytes are in. With 5 expected and 3 received,
            // it polls again; with 5 received, 200 ms without data finish it.
            if (received.size() >= expected)
                break;
            continue;
        }
        char buffer[256];
        const auto count = ::read(m_peer, buffer, sizeof(buffer));
        if (count > 0)
            received.append(buffer, count);
    }
    return received;
}
