// Serial mode end to end: a code sent by a source through the real quill_relay reaches a pseudo-terminal
// laid over a listed serial device, through the real libserialport, as its UTF-8 bytes and CR LF, and the
// row reads "Отправлено". Runs in a private mount namespace (run_in_mount_namespace.sh); exit 77 where
// that cannot be set up.
#include "../unit/receiver_output/pty_serial_device.h"
#include "features/receiver/serial_port_output.h"
#include "receiver_pair.h"
#include "serial_ports_libserialport.h"

#include <QCoreApplication>

namespace {
bool skippedAll = false;
} // namespace

class ReceiverSerialEndToEndTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        auto library = std::make_shared<LibSerialPorts>();
        PlatformServices::registerService(ServiceName::serialPorts, library);
        SerialPortOutput output(library);
        const QString reason = m_pty.setUp(output.availablePorts());
        if (!reason.isEmpty()) {
            skippedAll = true;
            qWarning("SKIP: %s", qPrintable(reason));
            QSKIP("the serial byte path cannot be set up here");
        }
        QVERIFY(m_relay.start());
    }
    void cleanupTestCase() { m_relay.stop(); }

    void codeReachesThePort() {
        ReceiverPair pair(m_relay.port());
        QVERIFY(pair.connect());
        QVERIFY(pair.openScreen());
        pair.screen->selectMode(ReceiverOutputMode::serialPort);
        QCOMPARE(pair.screen->receiver()->state().lastErrorText(),
                 QStringLiteral("Выберите последовательный порт"));
        pair.screen->selectSerialPort(m_pty.device());
        QCOMPARE(pair.screen->receiver()->state().selectedSerialPortText(), m_pty.device());
        QVERIFY(!pair.screen->receiver()->hasLastError());

        pair.send(QStringLiteral("s-1"), QStringLiteral("Код\x1d"
                                                        "21"));
        QVERIFY(pair.rowReads(0, QStringLiteral("Отправлено")));
        const QByteArray expected("\xD0\x9A\xD0\xBE\xD0\xB4\x1d"
                                  "21\r\n");
        QCOMPARE(m_pty.read(int(expected.size())), expected);
    }

private:
    TestRelay m_relay;
    PtySerialDevice m_pty;
};

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    ReceiverSerialEndToEndTest test;
    const int result = QTest::qExec(&test, argc, argv);
    // 77 tells ctest the test was skipped, not passed.
    return skippedAll && result == 0 ? 77 : result;
}

#include "tst_receiver_serial_end_to_end.moc"
