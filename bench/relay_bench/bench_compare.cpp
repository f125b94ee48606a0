/*
 * Compares several relay set-ups by running the same measurements on each in interleaved rounds.
 * For each chosen flow mode, runCompare collects one result per side and round, prints it at once,
 * then takes one field at a time out of the results for a summary against the first side. Memory
 * goes through the same rotation but keeps just one figure per round. Results are indexed by side
 * throughout, so names, options and figures have to stay in the same order.
 */
#include "bench_compare.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

// The first three fields are the averages over 1, 5 and 15 minutes. Printed at the start and end
// of a comparison, they show whether other work on the machine may have affected it.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Takes a copy because sorting would disturb the caller's round order. An even count gives the
// mean of the middle two: 1, 2, 4, 9 gives 3.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// One figure of every round of one side.
using Figures = std::vector<double>;

void printRound(unsigned round, const char* mode, const std::string& name, const FlowResult& result) {
    std::printf(
        "round %u %-10s %-14s %9.0f msg/s  p50 %8.3f ms  p99 %8.3f ms  errors %llu  relay CPU %5.1f us/msg"
        "  Redis CPU %5.1f us/msg  generator CPU %5.1f us/msg\n",
        round, mode, name.c_str(), result.deliveredPerSecond, result.p50Ms, result.p99Ms,
        static_cast<unsigned long long>(result.errors), result.relayCpuUsPerMessage,
        result.redisCpuUsPerMessage, result.clientCpuUsPerMessage);
    // Flushed each round so that progress shows at once even when stdout is a pipe or a file.
    std::fflush(stdout);
}

void printRound(unsigned round, const std::string& name, const MemoryResult& result) {
    std::printf(
        "round %u memory     %-14s %u connections  RSS %.1f -> %.1f MiB  %.2f KiB per idle connection  "
        "(measured: pid %d, %s)\n",
        round, name.c_str(), result.connections, result.residentBefore / 1048576.0,
        result.residentAfter / 1048576.0, result.bytesPerConnection() / 1024, int(result.pid),
        result.process.c_str());
    std::fflush(stdout);
}

/// Each side's median with its range, and its ratio to the first side's median.
void printSummary(const char* mode, const char* what, const std::vector<std::string>& names,
                  const std::vector<Figures>& figures) {
    // The first side is the baseline. Each side needs at least one figure here, as the range below
    // dereferences the smallest and largest element.
    const double first = median(figures.front());
    for (std::size_t side = 0; side < names.size(); ++side) {
        const auto& values = figures[side];
        const double middle = median(values);
        std::printf("%-10s %-20s %-14s %10.3f [%.3f .. %.3f]", mode, what, names[side].c_str(), middle,
                    *std::min_element(values.begin(), values.end()),
                    *std::max_element(values.begin(), values.end()));
        // The baseline gets no ratio to itself. With medians of 200 for the first side and 300 for
        // the second, the second shows 1.50x; a baseline of 0 prints 0.00x rather than dividing by
        // it.
        if (side > 0) {
            std::printf("  %s/%s %.2fx", names[side].c_str(), names.front().c_str(),
                        first > 0 ? middle / first : 0);
        }
        std::printf("\n");
    }
}

/// Runs `run(side, round)` for every side in every round, the order rotating by one each round.
void rotate(std::size_t sides, unsigned rounds, const std::function<void(std::size_t, unsigned)>& run) {
    for (unsigned round = 1; round <= rounds; ++round) {
        for (std::size_t turn = 0; turn < sides; ++turn) {
            // Rounds count from 1, hence the minus one. With 3 sides, round 2 runs (0+1)%3,
            // (1+1)%3, (2+1)%3, that is sides 1, 2, 0.
            run((turn + round - 1) % sides, round);
        }
    }
}

} // namespace

std::string sideName(const std::string& binary, const std::vector<std::string>& taken) {
    const std::filesystem::path path(binary);
    auto name = path.filename().string();
    // These file names would be the same for every build, so the folder tells them apart:
    // "/opt/new/quill_relay" becomes "new". A bare "quill_relay" has no folder and keeps its name.
    if ((name == "as-quill-relay" || name == "quill_relay") && path.has_parent_path() &&
        !path.parent_path().filename().empty()) {
        name = path.parent_path().filename().string();
    }
    auto unique = name;
    // Numbering starts at 2 and goes on until the name is free: "new", "new#2", "new#3".
    for (int copy = 2; std::find(taken.begin(), taken.end(), unique) != taken.end(); ++copy) {
        unique = name + "#" + std::to_string(copy);
    }
    return unique;
}

int runCompare(const std::vector<CompareSide>& sides, unsigned rounds, const std::string& mode) {
    // There must be at least one side. The heading prints the load settings of the first one only,
    // so it describes the whole comparison just when the sides share them.
    const auto& options = sides.front().options;
    std::printf("compare:");
    for (const auto& side : sides) {
        std::printf(" %s=%s (%u node%s)", side.name.c_str(), side.options.relay.binary.c_str(),
                    side.options.nodes, side.options.nodes == 1 ? "" : "s");
    }
    std::printf(" rounds=%u pairs=%u payload=%zuB window=%u rate=%.0f/s duration=%.0fs connections=%u load "
                "average %s\n",
                rounds, options.pairs, options.payloadBytes, options.window, options.rate,
                options.durationSeconds, options.idleConnections, loadAverage().c_str());
    std::vector<std::string> names;
    for (const auto& side : sides) {
        names.push_back(side.name);
    }
    // The same condition by which BenchRelays starts a Redis. One such side is enough to add the
    // Redis row and to leave out the memory measurement for all sides.
    const bool anyCluster = std::any_of(sides.begin(), sides.end(), [](const CompareSide& side) {
        return side.options.cluster || side.options.nodes > 1;
    });
    // Both flows have the same signature and result type, so one loop serves them. A further flow
    // of that shape needs only an entry here.
    const std::vector<std::pair<const char*, FlowResult (*)(const BenchOptions&)>> flows = {
        {"throughput", runThroughput}, {"latency", runLatency}};
    for (const auto& [name, run] : flows) {
        if (mode != name && mode != "all") {
            continue;
        }
        std::vector<std::vector<FlowResult>> results(sides.size());
        // The name and function are captured as copies under their own names, since support for
        // capturing structured bindings directly varies between compilers and language levels.
        rotate(sides.size(), rounds, [&, name = name, run = run](std::size_t side, unsigned round) {
            results[side].push_back(run(sides[side].options));
            printRound(round, name, names[side], results[side].back());
        });
        // Turns the results of each side into a plain list of one field, chosen by a member
        // pointer, in round order. This lets printSummary work without knowing FlowResult.
        const auto pick = [&](double FlowResult::*field) {
            std::vector<Figures> figures(sides.size());
            for (std::size_t side = 0; side < sides.size(); ++side) {
                for (const auto& result : results[side]) {
                    figures[side].push_back(result.*field);
                }
            }
            return figures;
        };
        printSummary(name, "delivered msg/s", names, pick(&FlowResult::deliveredPerSecond));
        printSummary(name, "ack p50 ms", names, pick(&FlowResult::p50Ms));
        printSummary(name, "ack p99 ms", names, pick(&FlowResult::p99Ms));
        printSummary(name, "relay CPU us/msg", names, pick(&FlowResult::relayCpuUsPerMessage));
        if (anyCluster) {
            printSummary(name, "Redis CPU us/msg", names, pick(&FlowResult::redisCpuUsPerMessage));
        }
        std::fflush(stdout);
    }
    // Memory per connection is measured on one plain relay; a cluster's nodes are not compared that way.
    if ((mode == "memory" || mode == "all") && !anyCluster) {
        std::vector<Figures> perConnection(sides.size());
        rotate(sides.size(), rounds, [&](std::size_t side, unsigned round) {
            const auto result = runMemory(sides[side].options);
            // Bytes to KiB, to match the unit in the summary's label.
            perConnection[side].push_back(result.bytesPerConnection() / 1024);
            printRound(round, names[side], result);
        });
        printSummary("memory", "KiB per idle conn", names, perConnection);
    }
    std::printf("compare: load average at the end %s\n", loadAverage().c_str());
    return 0;
}
