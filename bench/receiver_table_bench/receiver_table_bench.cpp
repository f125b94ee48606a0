// The receiver's table with the output mode screen shown, on a real X server (bench/run-receiver-table-bench
// uses Xvfb). Two measures:
// - by default, GUI-thread cost of a new code arriving at a full 250-row table and of a status change of a
//   row, each from the message (or the output's result) to the next frame on screen; run it with the basic
//   render loop, so the frame is made on the GUI thread and counts;
// - with --whole-process, what the whole process (every thread: GUI, render, the renderer's workers) spends
//   per code while codes arrive at a steady rate, as the table fills and once it is full, with the table
//   below the fold and in view; beside it, what one frame of an unchanged window costs (empty table, and
//   full table in both places). Run it with the render loop the app gets.
// Usage: receiver_table_bench [--codes N] [--whole-process] [--rate CODES_PER_SECOND]
#include "app/app_scope.h"
#include "bench_stats.h"
#include "code_stream.h"
#include "core/relay_payload.h"
#include "features/receiver/receiver_output_provider.h"
#include "features/receiver/receiver_output_service_native.h"
#include "support/fake_receiver_output.h"
#include "support/run_sync.h"
#include "support/test_registry.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace {

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

/// Runs the event loop until the window has shown a new frame (or a second has passed).
void untilNextFrame(QQuickWindow& window) {
    QEventLoop loop;
    const auto swapped = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(swapped);
}

void settle(QQuickWindow& window) {
    for (int i = 0; i < 3; ++i) {
        window.requestUpdate();
        untilNextFrame(window);
    }
}

struct Sample {
    std::vector<double> syncMs;  // the step itself: holder, table model, bindings
    std::vector<double> frameMs; // the step and the next frame, wall clock
    std::vector<double> cpuMs;   // the same on this thread's CPU clock
};

template <class Step> Sample measure(QQuickWindow& window, int count, Step step) {
    Sample sample;
    for (int i = 0; i < count; ++i) {
        settle(window);
        QElapsedTimer clock;
        const double cpu = threadCpuMs();
        clock.start();
        step(i);
        sample.syncMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        untilNextFrame(window);
        sample.frameMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        sample.cpuMs.push_back(threadCpuMs() - cpu);
    }
    return sample;
}

void print(const char* name, const Sample& sample) {
    std::printf("%-34s sync median %.3f ms p95 %.3f ms | to frame median %.3f ms p95 %.3f ms | "
                "thread CPU median %.3f ms p95 %.3f ms\n",
                name, bench::median(sample.syncMs), bench::percentile(sample.syncMs, 95),
                bench::median(sample.frameMs), bench::percentile(sample.frameMs, 95),
                bench::median(sample.cpuMs), bench::percentile(sample.cpuMs, 95));
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QCommandLineParser parser;
    const QCommandLineOption codes(QStringLiteral("codes"), QStringLiteral("samples per measure"),
                                   QStringLiteral("n"), QStringLiteral("200"));
    const QCommandLineOption wholeProcess(
        QStringLiteral("whole-process"), QStringLiteral("the whole process's CPU per code at a steady rate"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("codes per second (--whole-process)"), QStringLiteral("n"),
                                  QStringLiteral("15"));
    parser.addOptions({codes, wholeProcess, rate});
    parser.addHelpOption();
    parser.process(app);
    const int count = parser.value(codes).toInt();

    TestPlatform::install();
    auto outputs = std::make_shared<FakeReceiverOutputService>();
    AppScope::setRegistryPreparation([outputs](Registry& registry) {
        registry.overrideWith(connectionProvider, [](ProviderRef& ref) {
            return std::make_shared<ConnectionNotifier>(ref.registry());
        });
        registry.overrideWithValue<ReceiverOutputService>(receiverOutputServiceProvider, outputs);
    });

    QQmlApplicationEngine engine;
    engine.addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../../qml"));
    engine.loadData(
        "import QtQuick\nimport QtQuick.Controls\nimport Quillpost\n"
        // The app's own first size.
        "ApplicationWindow { visible: true; width: 1024; height: 720; App { anchors.fill: parent } }");
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    AppScope* scope = AppScope::of(window);
    scope->router()->go(QStringLiteral("/mode"));
    scope->connection()->publish(connectionStateFor(QStringLiteral("connected"),
                                                    QStringLiteral("3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d")));
    QEventLoop wait;
    QTimer::singleShot(1000, &wait, &QEventLoop::quit);
    wait.exec();
    auto receiver = scope->registry().read(receiverOutputProvider);
    if (receiver->state().isLoadingSettings())
        return 2;

    int sent = 0;
    const auto deliver = [&](const QString& code) {
        ++sent;
        Q_EMIT scope->connection()->messageReceived({QStringLiteral("m-%1").arg(sent),
                                                     QStringLiteral("5b0c7e12-4d1a-4f6e-9a3b-2c8d1e0f7a64"),
                                                     relayPayloadOf(code)});
    };
    const auto code = [](int i) {
        return QStringLiteral("0104600000000000\x1d"
                              "21%1")
            .arg(i, 13, 10, QLatin1Char('0'));
    };

    auto* controller = window->findChild<QObject*>(QStringLiteral("outputModeController"));
    if (!controller)
        return 3;
    if (parser.isSet(wholeProcess)) {
        const int interval = 1000 / std::max(1, parser.value(rate).toInt());
        settle(*window);
        std::printf("Receiver process CPU, window 1024x720, a code every %d ms, render loop %s\n", interval,
                    qEnvironmentVariableIsSet("QSG_RENDER_LOOP") ? qgetenv("QSG_RENDER_LOOP").constData()
                                                                 : "(default)");
        printStream("idle (nothing changes)", runStream(*window, 60, interval, [](int) {}));
        printStream("one frame of an unchanged window",
                    runStream(*window, 60, interval, [&](int) { window->requestUpdate(); }));
        for (const bool folded : {false, true}) {
            controller->setProperty("settingsFolded", folded);
            receiver->clearEntries();
            settle(*window);
            const char* where = folded ? "table in view" : "table below the fold";
            printStream(qPrintable(QStringLiteral("%1: filling to 250 rows").arg(QLatin1String(where))),
                        runStream(*window, ReceiverOutputNotifier::maxEntries, interval,
                                  [&](int i) { deliver(code(i)); }));
            printStream(qPrintable(QStringLiteral("%1: full table").arg(QLatin1String(where))),
                        runStream(*window, count, interval, [&](int i) { deliver(code(1000 + i)); }));
            // What a frame costs when one is made: the codes come in batches, and below the fold none at all.
            printStream(qPrintable(QStringLiteral("%1: one frame, full table").arg(QLatin1String(where))),
                        runStream(*window, 60, interval, [&](int) { window->requestUpdate(); }));
        }
        std::printf("target: at most 5 ms of the process's CPU per code, the table filling or full\n");
        return 0;
    }

    // A full table first, in view: below the fold its rows wait and a code makes no frame.
    controller->setProperty("settingsFolded", true);
    for (int i = 0; i < ReceiverOutputNotifier::maxEntries; ++i)
        deliver(code(i));
    settle(*window);

    const Sample idle = measure(*window, count, [&](int) { window->requestUpdate(); });
    const Sample inserted = measure(*window, count, [&](int i) { deliver(code(1000 + i)); });

    // Status changes: every output waits until released, so each release changes one row.
    runSync(receiver->selectMode(ReceiverOutputMode::nativeApi));
    QStringList held;
    for (int i = 0; i < count + 1; ++i)
        held << code(5000 + i);
    outputs->held = held;
    for (const QString& each : held)
        deliver(each);
    settle(*window);
    const Sample changed = measure(*window, count, [&](int i) {
        outputs->release(held.at(i));
        // The output's result comes back through the event loop; its row changes there.
        QCoreApplication::processEvents();
    });

    std::printf("Receiver table, %d samples each, 250 rows, window 1024x720\n", count);
    print("idle frame (baseline)", idle);
    print("new code at a full table", inserted);
    print("status change of a row", changed);
    std::printf("target: at most 2 ms of GUI-thread work per code (thread CPU minus the idle frame)\n");
    std::printf("rows in the table: %d\n", receiver->entries()->count());
    return 0;
}
