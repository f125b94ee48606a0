// Send → "Доставлено" on loopback through the real quill_relay, measured inside the sender: two
// installations in this process (the receiver's connection takes each code in), codes sent one after
// another through the scanner screen's controller, the time taken from the send call until the delivery
// is acknowledged and recorded in the history (a real settings file). The connection's own round trip,
// without recording, is measured alongside. Run on demand: bench/run-delivery-latency.
#include "../output_bench/bench_stats.h"
#include "e2e/relay_fixture.h"
#include "features/sender/scanner_controller.h"
#include "features/sender/target_uid_provider.h"
#include "platform/preferences_store.h"
#include "support/run_sync.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>
#include <cstdio>

namespace {
struct Figures {
    std::vector<double> deliverMs;
    std::vector<double> roundTripMs;
};

void print(const char* what, const std::vector<double>& samples) {
    std::printf("%-34s n=%zu  p50 %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n", what, samples.size(),
                bench::percentile(samples, 50), bench::percentile(samples, 90),
                bench::percentile(samples, 99), bench::percentile(samples, 100));
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Send → delivered latency through the real relay, inside the sender");
    parser.addHelpOption();
    const QCommandLineOption codesOption("codes", "Codes per kind and round (default 1000).", "n", "1000");
    const QCommandLineOption roundsOption("rounds", "Rounds, the two kinds alternated (default 2).", "n",
                                          "2");
    parser.addOptions({codesOption, roundsOption});
    parser.process(app);
    const int codes = parser.value(codesOption).toInt();
    const int rounds = parser.value(roundsOption).toInt();

    QStandardPaths::setTestModeEnabled(true);
    // Codes go out back to back here, far above the 20 a second a relay allows one connection by default.
    TestRelay relay;
    if (!relay.start({"--rate-limit", "1000000", "--rate-burst", "1000000"}))
        return 1;
    // The history goes to a real settings file, as in the program.
    PlatformServices::registerService(ServiceName::preferences, std::make_shared<SettingsPreferencesStore>());

    Installation receiver(relay.port(), std::make_shared<MemoryTokenStorage>());
    Installation sender(relay.port(), std::make_shared<MemoryTokenStorage>());
    const auto connected = [&] {
        return receiver.phase() == QLatin1String("connected") && sender.phase() == QLatin1String("connected");
    };
    if (!QTest::qWaitFor(connected, 20000)) {
        std::fprintf(stderr, "the installations did not connect\n");
        return 1;
    }
    int received = 0;
    QObject::connect(&receiver.connection(), &ConnectionNotifier::messageReceived, [&] { ++received; });

    sender.registry->read(targetUidProvider)->select(receiver.uid());
    ScannerController screen;
    screen.attachTo(*sender.registry);

    Figures figures;
    QElapsedTimer clock;
    try {
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < codes; ++i) {
                const QString code =
                    QStringLiteral("4600000%1-%2").arg(round).arg(i, 6, 10, QLatin1Char('0'));
                clock.start();
                runSync(screen.deliverCode(code, false));
                figures.deliverMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            }
            for (int i = 0; i < codes; ++i) {
                Json payload = Json::object();
                payload["qr_code"] = "round-trip";
                clock.start();
                runSync(sender.connection().sendRelayMessageAndWait(
                    QStringLiteral("rt-%1-%2").arg(round).arg(i), payload, receiver.uid()));
                figures.roundTripMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            }
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "a delivery failed: %s\n", qPrintable(displayTextOf(failure)));
        return 1;
    }
    (void)QTest::qWaitFor([&] { return received == 2 * codes * rounds; }, 5000);
    print("send -> delivered, recorded", figures.deliverMs);
    print("connection round trip only", figures.roundTripMs);
    std::printf("codes received by the receiver: %d of %d\n", received, 2 * codes * rounds);
    return received == 2 * codes * rounds ? 0 : 1;
}
