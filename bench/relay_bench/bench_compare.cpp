#include "bench_compare.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

namespace {

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// The figures of one relay over all rounds.
struct Series {
    std::string name;
    std::vector<FlowResult> rounds;

    [[nodiscard]] std::vector<double> pick(double FlowResult::*field) const {
        std::vector<double> values;
        for (const auto& round : rounds) {
            values.push_back(round.*field);
        }
        return values;
    }
};

void printRound(unsigned round, const char* mode, const Series& series, const FlowResult& result) {
    std::printf(
        "round %u %-10s %-12s %9.0f msg/s  p50 %8.3f ms  p99 %8.3f ms  errors %llu  relay CPU %5.1f us/msg"
        "  generator CPU %5.1f us/msg\n",
        round, mode, series.name.c_str(), result.deliveredPerSecond, result.p50Ms, result.p99Ms,
        static_cast<unsigned long long>(result.errors), result.relayCpuUsPerMessage,
        result.clientCpuUsPerMessage);
    std::fflush(stdout);
}

void printSummary(const char* mode, const Series& quill, const Series& other) {
    const auto line = [&](const char* what, double FlowResult::*field, bool higherIsBetter) {
        const auto a = quill.pick(field);
        const auto b = other.pick(field);
        const double ma = median(a);
        const double mb = median(b);
        std::printf("%-10s %-22s quill_relay %10.3f [%.3f .. %.3f]  other %10.3f [%.3f .. %.3f]  ", mode,
                    what, ma, *std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()),
                    mb, *std::min_element(b.begin(), b.end()), *std::max_element(b.begin(), b.end()));
        if (higherIsBetter) {
            std::printf("ratio quill/other %.2fx\n", mb > 0 ? ma / mb : 0);
        } else {
            std::printf("ratio other/quill %.2fx\n", ma > 0 ? mb / ma : 0);
        }
    };
    line("delivered msg/s", &FlowResult::deliveredPerSecond, true);
    line("ack p50 ms", &FlowResult::p50Ms, false);
    line("ack p99 ms", &FlowResult::p99Ms, false);
    line("relay CPU us/msg", &FlowResult::relayCpuUsPerMessage, false);
}

} // namespace

int runCompare(const BenchOptions& options, const std::string& otherBinary, unsigned rounds,
               const std::string& mode) {
    std::printf("compare: quill_relay=%s other=%s rounds=%u pairs=%u payload=%zuB window=%u rate=%.0f/s "
                "duration=%.0fs load average %s\n",
                options.relay.binary.c_str(), otherBinary.c_str(), rounds, options.pairs,
                options.payloadBytes, options.window, options.rate, options.durationSeconds,
                loadAverage().c_str());
    auto otherOptions = options;
    otherOptions.relay.binary = otherBinary;
    const std::vector<std::pair<const char*, FlowResult (*)(const BenchOptions&)>> modes = {
        {"throughput", runThroughput}, {"latency", runLatency}};
    for (const auto& [name, run] : modes) {
        if (mode != name && mode != "all") {
            continue;
        }
        Series quill{"quill_relay", {}};
        Series other{"other", {}};
        for (unsigned round = 1; round <= rounds; ++round) {
            // Alternate which goes first, so neither always follows the other's after-effects.
            const bool quillFirst = round % 2 == 1;
            for (int turn = 0; turn < 2; ++turn) {
                const bool isQuill = (turn == 0) == quillFirst;
                auto& series = isQuill ? quill : other;
                const auto result = run(isQuill ? options : otherOptions);
                series.rounds.push_back(result);
                printRound(round, name, series, result);
            }
        }
        printSummary(name, quill, other);
    }
    std::printf("compare: load average at the end %s\n", loadAverage().c_str());
    return 0;
}
