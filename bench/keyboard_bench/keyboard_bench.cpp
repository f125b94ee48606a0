// Characters per second and the longest stall of the GUI thread while the receiver enters one 200-character
// code (Cyrillic, Latin, digits and GS, Enter after) into a window of another process, on each path side by
// side, rounds alternated:
//   - Wayland, virtual keyboard: a headless sway of its own, a native Wayland window;
//   - Wayland, portal: a stand-in RemoteDesktop portal on a private D-Bus daemon (the stand-in, not a
//     desktop, takes the keys, so this is this program's side of the path);
//   - X11: clipboard and Ctrl+V under a private Xvfb (the path the others are compared with).
// Production pauses throughout. "Entered" is until the window has received every character.
// Usage: keyboard_bench [--rounds N]
#include "bench_stats.h"
#include "features/receiver/keyboard_character_mapping.h"
#include "keypress_sim/key_emulator.h"
#include "keypress_sim/keyboard_output.h"
#include "keypress_sim/portal_key_injector.h"
#include "keypress_sim/virtual_keyboard_injector.h"
#include "keypress_sim/x11_key_injector.h"
#include "paste_target.h"
#include "platform/clipboard.h"
#include "platform/preferences_store.h"
#include "portal_stand_in.h"
#include "private_bus.h"
#include "support/run_sync.h"
#include "sway_compositor.h"
#include "xvfb_server.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <cstdio>
#include <functional>
#include <map>

namespace {

QString sampleCode() {
    QString code;
    const QString parts[] = {QStringLiteral("0104600000000000"), QStringLiteral("\x1d"),
                             QStringLiteral("21Код"), QStringLiteral("AbCdEfGh"), QStringLiteral("ЖЁ93")};
    for (int i = 0; code.size() < 200; ++i)
        code += parts[i % 5];
    return code.left(200);
}

struct Sample {
    double sentMs = 0;
    double enteredMs = 0;
    double stallMs = 0;
};

struct Path {
    QString name;
    std::shared_ptr<KeyEmulator> emulator;
    std::shared_ptr<Clipboard> clipboard;
    /// Starts the window typed into; null where nothing is typed into a window.
    std::function<std::unique_ptr<PasteTarget>()> target;
    std::vector<Sample> samples;
};

Sample measure(Path& path, const QString& code) {
    const auto segments = buildKeyboardOutputSegments(code, defaultKeyboardCharacterRules(false), true);
    std::unique_ptr<PasteTarget> target = path.target ? path.target() : nullptr;
    if (path.target && !target)
        throw std::runtime_error("the window did not start");
    bench::StallMonitor stalls;
    QElapsedTimer clock;
    stalls.start();
    clock.start();
    runSync(emulateKeyboard(segments, path.emulator, path.clipboard));
    Sample sample;
    sample.sentMs = double(clock.nsecsElapsed()) / 1e6;
    stalls.stop();
    sample.stallMs = stalls.longestGapMs();
    if (target) {
        QString expected = code;
        expected.remove(QChar(0x1d));
        while (clock.elapsed() < 20000) {
            const auto state = target->state();
            // A pasted GS stays in the field, a typed one is dropped by it: compare without it.
            if (state && state->value(QStringLiteral("line")).toString().remove(QChar(0x1d)) == expected &&
                state->value(QStringLiteral("returns")).toInt() == 1)
                break;
            QTest::qWait(1);
        }
        sample.enteredMs = double(clock.nsecsElapsed()) / 1e6;
    } else {
        sample.enteredMs = sample.sentMs;
    }
    return sample;
}

} // namespace

int main(int argc, char** argv) {
    XvfbServer xvfb;
    if (!xvfb.start()) {
        std::fputs("Xvfb did not start\n", stderr);
        return 1;
    }
    qputenv("DISPLAY", xvfb.displayName().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Rounds per path."), QStringLiteral("N"),
                      QStringLiteral("10")});
    parser.process(app);
    const int rounds = parser.value(QStringLiteral("rounds")).toInt();

    SwayCompositor sway;
    if (!sway.start()) {
        std::printf("sway did not start: %s\n", qPrintable(sway.failure()));
        return 1;
    }
    // A seat keyboard from the start, as on a desktop (see the Wayland keyboard test).
    VirtualKeyboardInjector resident(sway.socketPath());
    runSync(resident.open());
    PrivateBus bus;
    PortalStandIn portal;
    if (!bus.start() || !portal.start(bus.address())) {
        std::puts("the stand-in portal did not start");
        return 1;
    }

    const ShortcutTimings production;
    std::vector<Path> paths;
    paths.push_back({QStringLiteral("Wayland, virtual keyboard (sway)"),
                     std::make_shared<KeyEmulator>(
                         std::make_shared<VirtualKeyboardInjector>(sway.socketPath()), production),
                     nullptr,
                     [&sway] {
                         auto target = std::make_unique<PasteTarget>(QStringLiteral(QUILL_PASTE_TARGET),
                                                                     sway.clientEnvironment());
                         return target->start() ? std::move(target) : nullptr;
                     },
                     {}});
    auto portalInjector = std::make_shared<PortalKeyInjector>(bus.connect(QStringLiteral("bench")),
                                                              std::make_shared<MemoryPreferencesStore>());
    paths.push_back({QStringLiteral("Wayland, portal (stand-in portal)"),
                     std::make_shared<KeyEmulator>(portalInjector, production),
                     nullptr,
                     nullptr,
                     {}});
    paths.push_back({QStringLiteral("X11, clipboard + Ctrl+V (Xvfb)"),
                     std::make_shared<KeyEmulator>(std::make_shared<X11KeyInjector>(), production),
                     std::make_shared<SystemClipboard>(),
                     [] {
                         auto target = std::make_unique<PasteTarget>(QStringLiteral(QUILL_PASTE_TARGET));
                         return target->start() ? std::move(target) : nullptr;
                     },
                     {}});

    const QString code = sampleCode();
    // One unmeasured round: connections, the portal's session, the first keymap.
    for (Path& path : paths)
        measure(path, code);
    for (int round = 0; round < rounds; ++round) {
        for (Path& path : paths)
            path.samples.push_back(measure(path, code));
    }

    std::printf(
        "One code of %lld characters with Enter after, %d rounds, medians (longest stall: the largest "
        "of all rounds)\n\n",
        static_cast<long long>(code.size()), rounds);
    std::printf("%-36s %12s %12s %10s %14s %12s\n", "path", "sent ms", "entered ms", "chars/s",
                "longest stall", "vs X11");
    const auto enteredMedian = [](const Path& path) {
        std::vector<double> values;
        for (const Sample& sample : path.samples)
            values.push_back(sample.enteredMs);
        return bench::median(values);
    };
    const double x11 = enteredMedian(paths.back());
    for (const Path& path : paths) {
        std::vector<double> sent;
        double stall = 0;
        for (const Sample& sample : path.samples) {
            sent.push_back(sample.sentMs);
            stall = std::max(stall, sample.stallMs);
        }
        const double entered = enteredMedian(path);
        std::printf("%-36s %12.1f %12.1f %10.0f %11.1f ms %11.2fx\n", qPrintable(path.name),
                    bench::median(sent), entered, double(code.size()) / (entered / 1000.0), stall,
                    entered / x11);
    }
    return 0;
}
