// Serial output against a scripted library: natural port order, the exact call sequence of one write,
// every failure path with its text and clean-up, and that writes run off the interface thread one by one.
#include "base/failure.h"
#include "fake_serial_ports.h"
#include "features/receiver/receiver_output_service_native.h"
#include "support/run_sync.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>

using Failure_ = FakeSerialPorts::Failure;
// Lets the failure travel through QTest::addColumn and QFETCH as a QVariant. The macro specialises
// a Qt template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Failure_)

namespace {

const QString port = QStringLiteral("/dev/ttyUSB0");

std::unique_ptr<NativeReceiverOutputService> serviceOn(std::shared_ptr<FakeSerialPorts> library) {
    return std::make_unique<NativeReceiverOutputService>(std::move(library), NativeApiLimits{}, nullptr);
}

/// The display text of what the write threw, prefixed by the failure's kind.
QString writeOutcome(NativeReceiverOutputService& service, const QString& name, const QString& code) {
    // Handlers are tried in order, so the std::exception one has to stay last: further up it would
    // take any of the other kinds that derive from it, and the outcome would lose its prefix.
    try {
        runSync(service.writeToSerialPort(name, code));
        return QStringLiteral("ok");
    } catch (const FormatFailure& e) {
        return QStringLiteral("format|") + e.message();
    } catch (const StateFailure& e) {
        return QStringLiteral("state|") + e.displayText();
    } catch (const SerialPortError& e) {
        return QStringLiteral("library|") + e.displayText();
    } catch (const std::exception& e) {
        return QStringLiteral("other|") + QString::fromUtf8(e.what());
    }
}

// The calls up to an applied configuration: the port is opened before the settings are built, and
// they take effect with the final "setConfig". The port name is fixed in the first entry, so tests
// that use this list must write to the same device.
const QStringList openedAndConfigured{"portByName(/dev/ttyUSB0)",
                                      "open(2)",
                                      "newConfig",
                                      "setConfigBaudrate(9600)",
                                      "setConfigBits(8)",
                                      "setConfigParity(0)",
                                      "setConfigStopbits(1)",
                                      "setConfigFlowcontrol(0)",
                                      "setConfig"};

} // namespace

class SerialPortOutputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void naturalOrder_data();
    void naturalOrder();
    void listingSortsAndFrees();
    void listingFailures();
    void successfulWrite_data();
    void successfulWrite();
    void failedWrite_data();
    void failedWrite();
    void writeRunsOffTheInterfaceThread();
    void writesStaySequential();
};

void SerialPortOutputTest::naturalOrder_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    // The prefixes are equal, so 2 < 10 decides. Plain text order would put "COM10" first, because
    // '1' sorts before '2'.
    QTest::newRow("COM2 before COM10") << "COM2"
                                       << "COM10" << -1;
    QTest::newRow("COM10 after COM1") << "COM10"
                                      << "COM1" << 1;
    QTest::newRow("ttyUSB1 before ttyUSB10") << "/dev/ttyUSB1"
                                             << "/dev/ttyUSB10" << -1;
    QTest::newRow("case-insensitive prefix") << "com3"
                                             << "COM3" << 0;
    QTest::newRow("prefix decides before number") << "COM9"
                                                  << "ttyS1" << -1;
    QTest::newRow("leading zeros") << "COM01"
                                   << "COM1" << 0;
    // Compared without case, "modem" follows "com", hence 1. By character code 'M' (77) would come
    // before 'c' (99) and give -1.
    QTest::newRow("no trailing digits, lower case text") << "Modem"
                                                         << "com1" << 1;
    QTest::newRow("both without digits") << "beta"
                                         << "Alpha" << 1;
    // Both numbers exceed the largest unsigned 64-bit value, about 1.8e19, so converting them to
    // an integer would overflow. Comparing the digits as text fails too, since '9' sorts after
    // '1'; the longer number has to win.
    QTest::newRow("number beyond 64 bits") << "COM99999999999999999999"
                                           << "COM100000000000000000000" << -1;
    QTest::newRow("the number takes all trailing digits") << "a12"
                                                          << "a2" << 1;
}

void SerialPortOutputTest::naturalOrder() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(comparePortNames(a, b), expected);
    // Swapping the arguments must flip the sign, and equal names must stay at 0. Sorting relies on
    // this symmetry for a consistent order.
    QCOMPARE(comparePortNames(b, a), -expected);
}

void SerialPortOutputTest::listingSortsAndFrees() {
    auto library = std::make_shared<FakeSerialPorts>();
    // The byte 0xC0 cannot occur in valid UTF-8, so the last name takes the Latin-1 path, where it
    // is "À". The null and the empty entry exercise the two ways in which a port can be nameless.
    library->listedNames = {"COM10", "COM2", nullptr, "COM1", "", "\xC0ttyS1"};
    auto service = serviceOn(library);
    // Nameless ports are skipped; a name that is not UTF-8 is read as Latin-1.
    QCOMPARE(service->getAvailableSerialPorts(),
             QStringList({"COM1", "COM2", "COM10", QStringLiteral("ÀttyS1")}));
    QCOMPARE(library->calls(), QStringList({"listPorts", "freePortList"}));
    QCOMPARE(library->outstanding(), 0);
}

void SerialPortOutputTest::listingFailures() {
    auto library = std::make_shared<FakeSerialPorts>();
    library->failures["listPorts"] = {SerialPorts::errorFail, 13, "Permission denied"};
    auto service = serviceOn(library);
    try {
        (void)service->getAvailableSerialPorts();
        QFAIL("listing should have failed");
    } catch (const SerialPortError& e) {
        QCOMPARE(e.displayText(), QStringLiteral("SerialPortError: Permission denied, errno = 13"));
    }
    QCOMPARE(library->outstanding(), 0);

    // Without a recorded error the list is just empty.
    library->failures["listPorts"] = {SerialPorts::errorMemory, 0, nullptr};
    // The service that has just thrown is used again: with error number 0 and no message the same
    // failing call now yields an empty list instead of an exception.
    QCOMPARE(service->getAvailableSerialPorts(), QStringList());
}

void SerialPortOutputTest::successfulWrite_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << port << "ABC" << QByteArray("ABC\r\n");
    // Each of these letters takes two bytes in UTF-8, so the write is 2 * 2 + 2 = 6 bytes long,
    // not 4. The expected "blockingWrite(6,1000)" counts bytes, not characters.
    QTest::newRow("cyrillic as utf-8") << port << QStringLiteral("Ёж") << QByteArray("\xD0\x81\xD0\xB6\r\n");
    QTest::newRow("name trimmed, code untouched")
        << " \t/dev/ttyUSB0 " << QString(" a\x1d ") << QByteArray(" a\x1d \r\n");
    // An empty code is still sent: the line ending alone makes a write of 2 bytes.
    QTest::newRow("empty code") << port << "" << QByteArray("\r\n");
}

void SerialPortOutputTest::successfulWrite() {
    QFETCH(QString, name);
    QFETCH(QString, code);
    QFETCH(QByteArray, bytes);
    auto library = std::make_shared<FakeSerialPorts>();
    auto service = serviceOn(library);
    QCOMPARE(writeOutcome(*service, name, code), QStringLiteral("ok"));
    QCOMPARE(library->writtenBytes(), bytes);
    // The whole list is compared, so an extra, missing or reordered call fails. The drain waits
    // until the output has been transmitted and therefore comes before the close; the
    // configuration and the port object are freed last.
    const QStringList expectedCalls =
        openedAndConfigured + QStringList{QStringLiteral("blockingWrite(%1,1000)").arg(bytes.size()), "drain",
                                          "close", "freeConfig", "freePort"};
    QCOMPARE(library->calls(), expectedCalls);
    QCOMPARE(library->outstanding(), 0);
    QVERIFY(!library->isOpen());
}

void SerialPortOutputTest::failedWrite_data() {
    QTest::addColumn<QString>("failingCall");
    QTest::addColumn<Failure_>("failure");
    QTest::addColumn<std::optional<int>>("writeResult");
    QTest::addColumn<QString>("expected");
    // The calls expected at the very end of the log. They grow with the progress made: nothing
    // without a port object, "freePort" once there is one, "close" once it is open, and
    // "freeConfig" once a configuration exists.
    QTest::addColumn<QStringList>("cleanup");
    const QStringList all{"close", "freeConfig", "freePort"};
    // An empty optional prescribes no result for the write; the timed-out row is the one that sets
    // a count.
    const std::optional<int> full;

    QTest::newRow("port unknown") << "portByName" << Failure_{-1, 2, "No such file or directory"} << full
                                  << "library|SerialPortError: No such file or directory, errno = 2"
                                  << QStringList{};
    // A port object the library did not make is never used, even without a recorded error.
    QTest::newRow("port refused without error")
        << "portByName" << Failure_{-1, 0, nullptr} << full << "library|SerialPortError: Invalid arguments"
        << QStringList{};
    // A failed open is reported as a StateFailure that names the port and embeds the library's
    // text, while failures of the configuration calls come through as the library error itself.
    QTest::newRow("open busy") << "open" << Failure_{-2, 16, "Device or resource busy"} << full
                               << QStringLiteral("state|Bad state: Не удалось открыть /dev/ttyUSB0: "
                                                 "SerialPortError: Device or resource busy, errno = 16")
                               << QStringList{"freePort"};
    QTest::newRow("open without error") << "open" << Failure_{-1, 0, nullptr} << full
                                        << QStringLiteral("state|Bad state: Не удалось открыть /dev/ttyUSB0: "
                                                          "неизвестная ошибка")
                                        << QStringList{"freePort"};
    // Without a message the error number is dropped as well: 13 does not appear in the text, which
    // is the same as in the row with no error at all.
    QTest::newRow("open without message")
        << "open" << Failure_{-2, 13, nullptr} << full
        << QStringLiteral("state|Bad state: Не удалось открыть /dev/ttyUSB0: "
                          "неизвестная ошибка")
        << QStringList{"freePort"};
    QTest::newRow("new config") << "newConfig" << Failure_{-3, 12, "Cannot allocate memory"} << full
                                << "library|SerialPortError: Cannot allocate memory, errno = 12"
                                << QStringList{"close", "freePort"};
    QTest::newRow("baud rate") << "setConfigBaudrate" << Failure_{-2, 22, "Invalid argument"} << full
                               << "library|SerialPortError: Invalid argument, errno = 22" << all;
    // An error number of -1 is left out of the text, whereas the 22 in the row above is shown.
    QTest::newRow("data bits, code -1") << "setConfigBits" << Failure_{-2, -1, "Unsupported"} << full
                                        << "library|SerialPortError: Unsupported" << all;
    // An empty message leaves just the number, with no stray comma before "errno".
    QTest::newRow("parity, empty message")
        << "setConfigParity" << Failure_{-2, 5, ""} << full << "library|SerialPortError: errno = 5" << all;
    QTest::newRow("stop bits") << "setConfigStopbits" << Failure_{-2, 22, "Invalid argument"} << full
                               << "library|SerialPortError: Invalid argument, errno = 22" << all;
    QTest::newRow("flow control") << "setConfigFlowcontrol" << Failure_{-4, 95, "Operation not supported"}
                                  << full << "library|SerialPortError: Operation not supported, errno = 95"
                                  << all;
    // An unapplied configuration would send the code at the wrong settings; never write after it.
    QTest::newRow("apply config without error") << "setConfig" << Failure_{-1, 0, nullptr} << full
                                                << "library|SerialPortError: Invalid arguments" << all;
    QTest::newRow("write error") << "blockingWrite" << Failure_{-2, 5, "Input/output error"} << full
                                 << "library|SerialPortError: Input/output error, errno = 5" << all;
    // The ten letters written by failedWrite plus CR LF make 12 bytes, of which 3 are taken. The
    // clean-up list begins with the write itself, which shows that a short write is followed
    // directly by the close, without a drain.
    QTest::newRow("write timed out after 3 of 12")
        << "" << Failure_{} << std::optional<int>(3)
        << QStringLiteral("state|Bad state: В /dev/ttyUSB0 записано 3 из 12 байт")
        << QStringList{"blockingWrite(12,1000)"} + all;
    // With error number 0 and no message the -1 is not taken for a library error but compared with
    // the 12 bytes like any other count, so the short-write text appears.
    QTest::newRow("negative write without error is a count")
        << "blockingWrite" << Failure_{-1, 0, nullptr} << full
        << QStringLiteral("state|Bad state: В /dev/ttyUSB0 записано -1 из 12 байт") << all;
}

void SerialPortOutputTest::failedWrite() {
    QFETCH(QString, failingCall);
    QFETCH(Failure_, failure);
    QFETCH(std::optional<int>, writeResult);
    QFETCH(QString, expected);
    QFETCH(QStringList, cleanup);
    auto library = std::make_shared<FakeSerialPorts>();
    if (!failingCall.isEmpty())
        library->failures[failingCall] = failure;
    library->writeResult = writeResult;
    auto service = serviceOn(library);

    QCOMPARE(writeOutcome(*service, port, QStringLiteral("ABCDEFGHIJ")), expected);
    const QStringList calls = library->calls();
    // Keeps the start position below from going negative, and prints the calls made if there are
    // too few.
    QVERIFY2(calls.size() >= cleanup.size(), qPrintable(calls.join(u' ')));
    QCOMPARE(calls.mid(calls.size() - cleanup.size()), cleanup);
    // Nothing the write made is left allocated or open, including error messages.
    QCOMPARE(library->outstanding(), 0);
    QVERIFY(!library->isOpen());
    // Two kinds of row get as far as writing: those where "blockingWrite" fails and the timed-out
    // one, whose failing call is empty. In the others no byte may be sent after the failure.
    if (failingCall != QLatin1String("blockingWrite") && failingCall != QString())
        QVERIFY(!calls.join(u' ').contains(QLatin1String("blockingWrite")));
}

void SerialPortOutputTest::writeRunsOffTheInterfaceThread() {
    auto library = std::make_shared<FakeSerialPorts>();
    QSemaphore released;
    // Both flags start at the value that fails the test, so it cannot pass if the hook is never
    // run.
    std::atomic<bool> onInterfaceThread{true};
    std::atomic<bool> wasReleased{false};
    QThread* interfaceThread = QThread::currentThread();
    library->duringWrite = [&] {
        onInterfaceThread = QThread::currentThread() == interfaceThread;
        // Only the interface thread's event loop can release the write; a blocking write on that thread
        // would wait here in vain.
        wasReleased = released.tryAcquire(1, 10000);
    };
    // The timer is queued before the write starts and fires once this thread's event loop runs.
    // The semaphore starts at 0, so the worker waits in the hook until then; the limit of 10000 ms
    // turns a deadlock into a failed check instead of a hang.
    QTimer::singleShot(0, [&] { released.release(); });
    auto service = serviceOn(library);
    QCOMPARE(writeOutcome(*service, port, "A"), QStringLiteral("ok"));
    QVERIFY(!onInterfaceThread);
    QVERIFY(wasReleased);
}

void SerialPortOutputTest::writesStaySequential() {
    auto library = std::make_shared<FakeSerialPorts>();
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    library->duringWrite = [&] {
        // A second write entering before the first has left sees a count of 2 and is recorded. The
        // sleep keeps each write inside long enough for such an overlap to show.
        if (++inFlight > 1)
            ++overlaps;
        QThread::msleep(20);
        --inFlight;
    };
    auto service = serviceOn(library);
    // Started together without waiting, as a careless caller might.
    auto all = [&]() -> QCoro::Task<void> {
        // A QCoro::Task starts running when it is called, not when it is awaited, so all three
        // writes have been requested before the first co_await. Awaiting each call in turn would
        // make them sequential by itself and prove nothing about the service.
        auto first = service->writeToSerialPort(port, "1");
        auto second = service->writeToSerialPort(port, "2");
        auto third = service->writeToSerialPort(port, "3");
        co_await std::move(first);
        co_await std::move(second);
        co_await std::move(third);
    };
    runSync(all());
    QCOMPARE(overlaps.load(), 0);
    // Also fixes the order: the codes go out as they were requested, each with its own line ending
    // and none mixed into another.
    QCOMPARE(library->writtenBytes(), QByteArray("1\r\n2\r\n3\r\n"));
}

// No display is needed, but the QCoreApplication this macro creates is: the timer and the awaited
// writes depend on an event loop.
QTEST_GUILESS_MAIN(SerialPortOutputTest)
#include "tst_serial_port_output.moc"
