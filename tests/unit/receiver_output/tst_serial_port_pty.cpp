// The serial byte path through the real libserialport: a socat pseudo-terminal pair, one end laid over a
// serial device name that the library lists, inside a private mount namespace only (see
// run_in_mount_namespace.sh). Exactly the code's UTF-8 bytes and CR LF must arrive at the other end.
#include "features/receiver/receiver_output_service_native.h"
#include "serial_ports_libserialport.h"
#include "support/run_sync.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool skippedAll = false;

dev_t deviceNumber(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return 0;
    return info.st_rdev;
}

/// The link text naming this process's mount namespace, as readlink(1) shows it.
QString mountNamespace() {
    char target[128] = {};
    const auto length = ::readlink("/proc/self/ns/mnt", target, sizeof(target) - 1);
    return length > 0 ? QString::fromLocal8Bit(target, length) : QString();
}

/// Reads until `expected` bytes are in and a short quiet spell shows nothing more follows.
QByteArray readAvailable(int fd, int expected) {
    QByteArray received;
    QDeadlineTimer guard(10000);
    while (!guard.hasExpired()) {
        pollfd entry{fd, POLLIN, 0};
        // After the expected bytes, wait a little longer so that any extra byte would show.
        const int timeout = received.size() >= expected ? 200 : 100;
        const int ready = ::poll(&entry, 1, timeout);
        if (ready <= 0) {
            if (received.size() >= expected)
                break;
            continue;
        }
        char buffer[256];
        const auto count = ::read(fd, buffer, sizeof(buffer));
        if (count > 0)
            received.append(buffer, count);
    }
    return received;
}

} // namespace

class SerialPortPtyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void bytesArriveExactly_data();
    void bytesArriveExactly();

private:
    void skipAll(const QString& reason);

    QTemporaryDir m_dir;
    QProcess m_socat;
    QString m_device;
    bool m_mounted = false;
    int m_peer = -1;
    std::shared_ptr<LibSerialPorts> m_library = std::make_shared<LibSerialPorts>();
};

void SerialPortPtyTest::skipAll(const QString& reason) {
    skippedAll = true;
    qWarning("SKIP: %s", qPrintable(reason));
}

void SerialPortPtyTest::initTestCase() {
    // Laying a pseudo-terminal over a device name is only safe where nobody else can see it.
    const QString outer = qEnvironmentVariable("QUILL_OUTER_MOUNT_NS");
    const QString inner = mountNamespace();
    if (outer.isEmpty() || inner.isEmpty() || inner == outer) {
        skipAll(QStringLiteral("not in a private mount namespace; run through run_in_mount_namespace.sh"));
        QSKIP("not in a private mount namespace");
    }
    if (qEnvironmentVariable("LD_PRELOAD") != qEnvironmentVariable("QUILL_TIOCM_SHIM") ||
        qEnvironmentVariableIsEmpty("LD_PRELOAD")) {
        skipAll(QStringLiteral("the TIOCM ioctl shim is not preloaded"));
        QSKIP("no ioctl shim");
    }

    NativeReceiverOutputService service(m_library, NativeApiLimits{}, nullptr);
    for (const QString& name : service.getAvailableSerialPorts()) {
        if (name.startsWith(QLatin1String("/dev/")) && deviceNumber(name) != 0) {
            m_device = name;
            break;
        }
    }
    if (m_device.isEmpty()) {
        skipAll(QStringLiteral("libserialport lists no serial device node to stand in for"));
        QSKIP("no listed serial device");
    }

    QVERIFY(m_dir.isValid());
    const QString ours = m_dir.filePath(QStringLiteral("port"));
    const QString peer = m_dir.filePath(QStringLiteral("peer"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    m_socat.setProcessEnvironment(environment);
    m_socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + ours,
                                            QStringLiteral("pty,raw,echo=0,link=") + peer});
    if (!m_socat.waitForStarted(5000)) {
        skipAll(QStringLiteral("socat did not start"));
        QSKIP("socat did not start");
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ours) && QFileInfo::exists(peer), 10000);

    const QString pty = QFileInfo(ours).canonicalFilePath();
    if (::mount(QFile::encodeName(pty).constData(), QFile::encodeName(m_device).constData(), nullptr, MS_BIND,
                nullptr) != 0) {
        skipAll(QStringLiteral("cannot bind-mount the pseudo-terminal over %1: %2")
                    .arg(m_device, QString::fromLocal8Bit(std::strerror(errno))));
        QSKIP("bind mount refused");
    }
    m_mounted = true;
    // Never write unless the name now leads to the pseudo-terminal.
    QVERIFY2(deviceNumber(m_device) == deviceNumber(pty),
             "the device name does not lead to the pseudo-terminal");

    m_peer = ::open(QFile::encodeName(peer).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY2(m_peer >= 0, std::strerror(errno));
}

void SerialPortPtyTest::cleanupTestCase() {
    if (m_peer >= 0)
        ::close(m_peer);
    if (m_mounted)
        ::umount2(QFile::encodeName(m_device).constData(), MNT_DETACH);
    if (m_socat.state() != QProcess::NotRunning) {
        m_socat.terminate();
        m_socat.waitForFinished(3000);
    }
}

void SerialPortPtyTest::bytesArriveExactly_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QStringLiteral("ABC") << QByteArray("ABC\r\n");
    QTest::newRow("cyrillic") << QStringLiteral("Привет")
                              << QByteArray("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n");
    QTest::newRow("gs1 with group separator") << QString("0104600000000000\x1d"
                                                         "21ABC")
                                              << QByteArray("0104600000000000\x1d"
                                                            "21ABC\r\n");
}

void SerialPortPtyTest::bytesArriveExactly() {
    QFETCH(QString, code);
    QFETCH(QByteArray, bytes);
    NativeReceiverOutputService service(m_library, NativeApiLimits{}, nullptr);
    runSync(service.writeToSerialPort(m_device, code));
    QCOMPARE(readAvailable(m_peer, int(bytes.size())), bytes);
}

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    SerialPortPtyTest test;
    const int result = QTest::qExec(&test, argc, argv);
    // 77 tells ctest the test was skipped, not passed.
    return skippedAll && result == 0 ? 77 : result;
}

#include "tst_serial_port_pty.moc"
