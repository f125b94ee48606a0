// Time per code of the receiver output back-ends on this machine, printed as a table with the targets:
//   - 1С Native API: one request per code to a Qt HTTP server on loopback;
//   - serial: a 1 KiB code through SerialPortOutput, against the 9600 8N1 line rate, and the longest
//     event-loop stall while it is written;
//   - keyboard: emulateKeyboard with the production pauses, minus those pauses, through a fake injector.
// Usage: output_bench [--codes N] [--serial-runs N] [--keyboard-runs N]
#include "bench_stats.h"
#include "fake_serial_ports.h"
#include "features/receiver/native_api_output.h"
#include "features/receiver/serial_port_output.h"
#include "keypress_sim/keyboard_output.h"
#include "support/run_sync.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <cstdio>
#include <thread>

namespace {

double elapsedMs(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

/// A GS1 DataMatrix-like code of a typical length, different for each index.
QString sampleCode(int index) {
    return QStringLiteral("0104600000000000\x1d"
                          "21%1\x1d"
                          "93AbCd")
        .arg(index, 13, 10, QLatin1Char('0'));
}

struct Row {
    QString measure;
    QString value;
    QString target;
    bool met;
};

QList<Row> rows;

void addRow(QString measure, QString value, QString target, bool met) {
    rows.append({std::move(measure), std::move(value), std::move(target), met});
}

QString ms(double value) {
    return QStringLiteral("%1 ms").arg(value, 0, 'f', 3);
}

// --- 1С Native API ---------------------------------------------------------------------------------

void benchNativeApi(int codes) {
    QHttpServer server;
    int received = 0;
    server.route("/scan", QHttpServerRequest::Method::Post, [&received](const QHttpServerRequest&) {
        ++received;
        return QHttpServerResponse("text/plain", "", QHttpServerResponse::StatusCode::Ok);
    });
    const quint16 port = server.listen(QHostAddress::LocalHost);
    if (port == 0) {
        addRow(QStringLiteral("Native API: time per code"), QStringLiteral("no server"), QString(), false);
        return;
    }
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1/scan").arg(port);

    // The first requests pay for lazy set-up (network manager, resolver); they are not what a code costs.
    for (int i = 0; i < 5; ++i)
        runSync(sendToNativeApi(endpoint, sampleCode(i), NativeApiLimits{}));

    std::vector<double> samples;
    bench::StallMonitor stalls;
    stalls.start();
    for (int i = 0; i < codes; ++i) {
        QElapsedTimer clock;
        clock.start();
        runSync(sendToNativeApi(endpoint, sampleCode(i), NativeApiLimits{}));
        samples.push_back(elapsedMs(clock));
    }
    stalls.stop();
    const double median = bench::median(samples);
    addRow(QStringLiteral("Native API: time per code, median (%1 codes)").arg(codes), ms(median),
           QStringLiteral("<= 5 ms"), median <= 5.0);
    addRow(QStringLiteral("Native API: time per code, p99"), ms(bench::percentile(samples, 99)),
           QStringLiteral("-"), true);
    addRow(QStringLiteral("Native API: longest event-loop stall"), ms(stalls.longestGapMs()),
           QStringLiteral("<= 16 ms"), stalls.longestGapMs() <= 16.0);
    if (received != codes + 5)
        std::fprintf(stderr, "warning: the server saw %d requests, %d were sent\n", received, codes + 5);
}

// --- Serial ----------------------------------------------------------------------------------------

constexpr double lineRateBytesPerSecond = 9600.0 / 10.0; // 8N1: start bit, 8 data bits, stop bit

void benchSerial(int runs) {
    // A pseudo-terminal has no line rate, so the port here is the scripted serial table whose blocking
    // write takes as long as the bytes need at 9600 8N1; everything above it is the real output code.
    auto library = std::make_shared<FakeSerialPorts>();
    const QString code(1024, QLatin1Char('7'));
    const qsizetype bytes = code.toUtf8().size() + 2; // CR LF
    const auto lineTime = std::chrono::microseconds(qint64(double(bytes) / lineRateBytesPerSecond * 1e6));
    library->duringWrite = [lineTime] { std::this_thread::sleep_for(lineTime); };

    SerialPortOutput output(library);
    std::vector<double> throughput;
    std::vector<double> seconds;
    bench::StallMonitor stalls;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        stalls.start();
        runSync(output.write(QStringLiteral("/dev/ttyS0"), code));
        stalls.stop();
        const double elapsed = elapsedMs(clock) / 1000.0;
        seconds.push_back(elapsed);
        throughput.push_back(double(bytes) / elapsed);
    }
    if (library->writtenBytes().size() != bytes * runs)
        std::fprintf(stderr, "warning: %lld bytes reached the port, %lld expected\n",
                     static_cast<long long>(library->writtenBytes().size()),
                     static_cast<long long>(bytes * runs));
    const double worst = *std::min_element(throughput.begin(), throughput.end());
    const double share = worst / lineRateBytesPerSecond * 100.0;
    addRow(QStringLiteral("Serial: time per 1 KiB code (%1 + CR LF bytes), median of %2")
               .arg(bytes - 2)
               .arg(runs),
           ms(bench::median(seconds) * 1000.0), QStringLiteral("-"), true);
    addRow(QStringLiteral("Serial: throughput, slowest run [simulated 9600 8N1 port]"),
           QStringLiteral("%1 B/s = %2 %").arg(worst, 0, 'f', 1).arg(share, 0, 'f', 1),
           QStringLiteral(">= 90 % of 960 B/s"), share >= 90.0);
    addRow(QStringLiteral("Serial: longest event-loop stall during a write"), ms(stalls.longestGapMs()),
           QStringLiteral("<= 16 ms"), stalls.longestGapMs() <= 16.0);
}

// --- Keyboard --------------------------------------------------------------------------------------

/// Takes key events as a real injector would, without sending them anywhere.
class NullInjector : public KeyInjector {
public:
    void sendKey(Key, bool) override { ++events; }
    [[nodiscard]] KeyShortcut pasteShortcut() const override { return {Key::keyV, {Key::controlLeft}}; }
    int events = 0;
};

/// Holds the clipboard text in memory, as the system clipboard would.
class MemoryClipboard : public Clipboard {
public:
    std::optional<QString> text() override { return m_text; }
    QCoro::Task<void> setText(QString text) override {
        m_text = std::move(text);
        co_return;
    }

private:
    std::optional<QString> m_text;
};

/// The pauses one shortcut waits for by design.
double shortcutPauseMs(const ShortcutTimings& timings, qsizetype modifiers) {
    const auto count = [](Duration d) {
        return double(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000.0;
    };
    return double(modifiers) * (count(timings.modifierDown) + count(timings.modifierUp)) +
           count(timings.keyHold) + count(timings.afterKey) + count(timings.settle);
}

void benchKeyboard(int runs) {
    const ShortcutTimings timings{};
    const Duration pastePause{50};
    auto injector = std::make_shared<NullInjector>();
    auto emulator = std::make_shared<KeyEmulator>(injector, timings);
    auto clipboard = std::make_shared<MemoryClipboard>();
    // A code as the default rules turn it into keyboard output: its text, then Enter.
    const double pauses =
        double(std::chrono::duration_cast<std::chrono::microseconds>(pastePause).count()) / 1000.0 +
        shortcutPauseMs(timings, injector->pasteShortcut().modifiers.size()) + shortcutPauseMs(timings, 0);

    std::vector<double> overhead;
    std::vector<double> total;
    bench::StallMonitor stalls;
    stalls.start();
    for (int i = 0; i < runs; ++i) {
        const QList<KeyboardOutputSegment> segments{KeyboardOutputSegment::ofText(sampleCode(i)),
                                                    KeyboardOutputSegment::ofKey(KeyboardOutputKey::enter)};
        QElapsedTimer clock;
        clock.start();
        runSync(emulateKeyboard(segments, emulator, clipboard, pastePause));
        const double elapsed = elapsedMs(clock);
        total.push_back(elapsed);
        overhead.push_back(elapsed - pauses);
    }
    stalls.stop();
    addRow(QStringLiteral("Keyboard: time per code incl. %1 ms fixed pauses, median (%2 codes)")
               .arg(pauses, 0, 'f', 0)
               .arg(runs),
           ms(bench::median(total)), QStringLiteral("-"), true);
    addRow(QStringLiteral("Keyboard: time per code minus fixed pauses, median [fake injector]"),
           ms(bench::median(overhead)), QStringLiteral("-"), true);
    addRow(QStringLiteral("Keyboard: time per code minus fixed pauses, p99"),
           ms(bench::percentile(overhead, 99)), QStringLiteral("-"), true);
    addRow(QStringLiteral("Keyboard: longest event-loop stall"), ms(stalls.longestGapMs()),
           QStringLiteral("<= 16 ms"), stalls.longestGapMs() <= 16.0);
    if (injector->events != runs * 6)
        std::fprintf(stderr, "warning: %d key events, %d expected\n", injector->events, runs * 6);
}

/// The longest gap of an idle event loop over the same span: what the machine alone (other processes on
/// shared cores) costs, to tell apart from stalls the output code causes.
void benchIdleBaseline() {
    bench::StallMonitor stalls;
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    stalls.start();
    loop.exec();
    stalls.stop();
    addRow(QStringLiteral("Baseline: longest stall of an idle event loop over 2 s"),
           ms(stalls.longestGapMs()), QStringLiteral("-"), true);
}

void printTable() {
    int width = 0;
    int valueWidth = 0;
    for (const Row& row : std::as_const(rows)) {
        width = std::max(width, int(row.measure.size()));
        valueWidth = std::max(valueWidth, int(row.value.size()));
    }
    std::printf("\n%-*s  %-*s  %-18s  %s\n", width, "measure", valueWidth, "value", "target", "met");
    std::printf("%s\n", QString(width + valueWidth + 30, QLatin1Char('-')).toUtf8().constData());
    for (const Row& row : std::as_const(rows))
        std::printf("%s  %s  %-18s  %s\n", row.measure.leftJustified(width).toUtf8().constData(),
                    row.value.leftJustified(valueWidth).toUtf8().constData(), row.target.toUtf8().constData(),
                    row.target == QLatin1String("-") ? "" : (row.met ? "yes" : "NO"));
    std::printf(
        "\nSerial figures come from a simulated port: the serial table's blocking write sleeps for the\n"
        "9600 8N1 line time of the bytes; opening, configuring, the worker thread and closing are real.\n"
        "Keyboard figures use an injector that sends no events (no X server involved).\n");
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption codes(QStringLiteral("codes"), QStringLiteral("Native API codes to send."),
                             QStringLiteral("n"), QStringLiteral("200"));
    QCommandLineOption serialRuns(QStringLiteral("serial-runs"), QStringLiteral("1 KiB serial writes."),
                                  QStringLiteral("n"), QStringLiteral("5"));
    QCommandLineOption keyboardRuns(QStringLiteral("keyboard-runs"), QStringLiteral("Keyboard codes."),
                                    QStringLiteral("n"), QStringLiteral("50"));
    parser.addOptions({codes, serialRuns, keyboardRuns});
    parser.process(app);

    try {
        std::printf("native API...\n");
        std::fflush(stdout);
        benchNativeApi(std::max(1, parser.value(codes).toInt()));
        std::printf("serial...\n");
        std::fflush(stdout);
        benchSerial(std::max(1, parser.value(serialRuns).toInt()));
        std::printf("keyboard...\n");
        std::fflush(stdout);
        benchKeyboard(std::max(1, parser.value(keyboardRuns).toInt()));
        benchIdleBaseline();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        printTable();
        return 1;
    }
    printTable();
    bool met = true;
    for (const Row& row : std::as_const(rows))
        met = met && row.met;
    return met ? 0 : 2;
}
