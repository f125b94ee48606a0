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
        "  Redis CPU %5.1f us/msg  generator CPU %5.1f us/msg\n",
        round, mode, series.name.c_str(), result.deliveredPerSecond, result.p50Ms, result.p99Ms,
        static_cast<unsigned long long>(result.errors), result.relayCpuUsPerMessage,
        result.redisCpuUsPerMessage, result.clientCpuUsPerMessage);
    std::fflush(stdout);
}

void printSummary(const char* mode, const Series& first, const Series& second) {
    const auto line = [&](const char* what, double FlowResult::*field) {
        const auto a = first.pick(field);
        const auto b = second.pick(field);
        const double ma = median(a);
        const double mb = median(b);
        std::printf("%-10s %-18s %s %10.3f [%.3f .. %.3f]  %s %10.3f [%.3f .. %.3f]  ratio %s/%s %.2fx\n",
                    mode, what, first.name.c_str(), ma, *std::min_element(a.begin(), a.end()),
                    *std::max_element(a.begin(), a.end()), second.name.c_str(), mb,
                    *std::min_element(b.begin(), b.end()), *std::max_element(b.begin(), b.end()),
                    second.name.c_str(), first.name.c_str(), ma > 0 ? mb / ma : 0);
    };
    line("delivered msg/s", &FlowResult::deliveredPerSecond);
    line("ack p50 ms", &FlowResult::p50Ms);
    line("ack p99 ms", &FlowResult::p99Ms);
    line("relay CPU us/msg", &FlowResult::relayCpuUsPerMessage);
    line("Redis CPU us/msg", &FlowResult::redisCpuUsPerMessage);
}

} // namespace

int runCompare(const CompareSide& a, const CompareSide& b, unsigned rounds, const std::string& mode) {
    const auto& options = a.options;
    std::printf("compare: %s=%s (%u node%s) %s=%s (%u node%s) rounds=%u pairs=%u payload=%zuB window=%u "
                "rate=%.0f/s duration=%.0fs load average %s\n",
                a.name.c_str(), a.options.relay.binary.c_str(), a.options.nodes,
                a.options.nodes == 1 ? "" : "s", b.name.c_str(), b.options.relay.binary.c_str(),
                b.options.nodes, b.options.nodes == 1 ? "" : "s", rounds, options.pairs, options.payloadBytes,
                options.window, options.rate, options.durationSeconds, loadAverage().c_str());
    const std::vector<std::pair<const char*, FlowResult (*)(const BenchOptions&)>> modes = {
        {"throughput", runThroughput}, {"latency", runLatency}};
    for (const auto& [name, run] : modes) {
        if (mode != name && mode != "all") {
            continue;
        }
        Series first{a.name, {}};
        Series second{b.name, {}};
        for (unsigned round = 1; round <= rounds; ++round) {
            // Alternate which goes first, so neither always follows the other's after-effects.
            const bool firstFirst = round % 2 == 1;
            for (int turn = 0; turn < 2; ++turn) {
                const bool isFirst = (turn == 0) == firstFirst;
                auto& series = isFirst ? first : second;
                const auto result = run(isFirst ? a.options : b.options);
                series.rounds.push_back(result);
                printRound(round, name, series, result);
            }
        }
        printSummary(name, first, second);
    }
    std::printf("compare: load average at the end %s\n", loadAverage().c_str());
    return 0;
}
