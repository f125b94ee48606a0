// The serial byte path through the real libserialport: a socat pseudo-terminal pair, one end laid over a
// serial device name that the library lists, inside a private mount namespace only (see
// run_in_mount_namespace.sh). Exactly the code's UTF-8 bytes and CR LF must arrive at the other end.
#include "features/receiver/receiver_output_service_native.h"
#include "pty_serial_device.h"
#include "serial_ports_libserialport.h"
#include "support/run_sync.h"

#include <QTest>

namespace {
bool skippedAll = false;
} // namespace

class SerialPortPtyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void bytesArriveExactly_data();
    void bytesArriveExactly();

private:
    std::shared_ptr<LibSerialPorts> m_library = std::make_shared<LibSerialPorts>();
    PtySerialDevice m_pty;
};

void SerialPortPtyTest::initTestCase() {
    NativeReceiverOutputService service(m_library, NativeApiLimits{}, nullptr);
    const QString reason = m_pty.setUp(service.getAvailableSerialPorts());
    if (!reason.isEmpty()) {
        skippedAll = true;
        qWarning("SKIP: %s", qPrintable(reason));
        QSKIP("the serial byte path cannot be set up here");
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
    runSync(service.writeToSerialPort(m_pty.device(), code));
    QCOMPARE(m_pty.read(int(bytes.size())), bytes);
}

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    SerialPortPtyTest test;
    const int result = QTest::qExec(&test, argc, argv);
    // 77 tells ctest the test was skipped, not passed.
    return skippedAll && result == 0 ? 77 : result;
}

#include "tst_serial_port_pty.moc"
