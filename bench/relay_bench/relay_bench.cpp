// relay_bench: measures quill_relay under load over TLS on this machine. It starts a relay of its own
// (fresh certificates, database and policy), or with --nodes several nodes of a cluster on a redis-server
// of its own, then runs the chosen measurements:
//   throughput  senders keep a window of messages in flight: delivered messages per second
//   latency     senders send at a fixed total rate: p50 and p99 send-to-acknowledgement latency
//   memory      idle authenticated connections: relay resident memory per connection
//   stages      memory per connection at each stage of its way in (silent TCP, TLS begun, TLS done, idle)
//   flood       silent connections as fast as they open; peak and later memory, other clients' latency
#include "bench_compare.h"
#include "bench_flood.h"
#include "bench_modes.h"

#include <algorithm>
#include <boost/program_options.hpp>
#include <cstdio>
#include <iostream>
#include <sys/resource.h>

namespace po = boost::program_options;

namespace {

// Lifts the soft limit on open files to the hard limit, which a process may do without privileges,
// since a run holds many sockets at once. Child processes inherit the limit, so main calls this
// before anything is started. If the limit can't be read or raised, the old one stays in force and
// the run goes on.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Serves both the throughput and the latency run. The result, not the mode, picks the second
// field: a positive offeredPerSecond prints as "offered=", anything else prints the window.
void printFlow(const char* name, const BenchOptions& options, const FlowResult& result) {
    // The strings built in the arguments live until the whole printf call ends, so their c_str()
    // pointers hold that long. Stored in a const char* beforehand they would dangle.
    std::printf("%s: pairs=%u payload=%zuB %s duration=%.0fs delivered=%llu received=%llu errors=%llu\n",
                name, options.pairs, options.payloadBytes,
                result.offeredPerSecond > 0
                    ? ("offered=" + std::to_string(int(result.offeredPerSecond)) + "/s").c_str()
                    : ("window=" + std::to_string(options.window)).c_str(),
                options.durationSeconds, static_cast<unsigned long long>(result.delivered),
                static_cast<unsigned long long>(result.received),
                static_cast<unsigned long long>(result.errors));
    std::printf("%s: %.0f delivered messages/s, acknowledgement latency p50 %.3f ms, p99 %.3f ms\n", name,
                result.deliveredPerSecond, result.p50Ms, result.p99Ms);
    std::printf("%s: CPU per message: relay %.1f us (all nodes), Redis %.1f us, load generator %.1f us\n",
                name, result.relayCpuUsPerMessage, result.redisCpuUsPerMessage, result.clientCpuUsPerMessage);
}

// Takes the result by value because it sorts the latencies in place.
void printFlood(FloodResult result) {
    auto& latencies = result.registerToDeliveredMs;
    std::sort(latencies.begin(), latencies.end());
    // Reads a quantile by rounding the rank down, and relies on the sort above. With 10 samples,
    // at(0.5) computes 0.5 * 9 = 4.5 and takes index 4, the fifth smallest, while at(1.0) takes
    // index 9, the maximum. The empty case must be answered first, because size() - 1 would wrap
    // around on an unsigned zero.
    const auto at = [&](double share) {
        return latencies.empty() ? 0.0 : latencies[std::size_t(share * double(latencies.size() - 1))];
    };
    // keptOpen is printed beside the number opened, so the reader can tell how many of the silent
    // connections the relay still held.
    std::printf("flood: %u silent connections from %u source%s in %.1f s, %u held open by the relay once all "
                "were open\n",
                result.connections, result.sources, result.sources == 1 ? "" : "s", result.floodSeconds,
                result.keptOpen);
    std::printf("flood: relay RSS before %.1f MiB, peak %.1f MiB, 2 s after the flood closed %.1f MiB\n",
                result.residentBefore / 1048576.0, result.residentPeak / 1048576.0,
                result.residentAfter / 1048576.0);
    std::printf(
        "flood: other clients, register -> delivered: %zu done, %u failed; median %.1f ms, max %.1f ms\n",
        latencies.size(), result.failedClients, at(0.5), at(1.0));
}

} // namespace

// Exit codes: 0 after the help text or finished measurements, 2 when the options are refused, 1
// when a measurement throws. A comparison returns whatever runCompare gives.
int main(int argc, char** argv) {
    BenchOptions options;
    std::string mode = "all";
    unsigned relayThreads = 1;
    std::vector<std::string> compareWith;
    unsigned compareNodes = 0;
    unsigned rounds = 4;
    // Both paths come from build-time macros. They must be set before the option table is built,
    // because default_value copies the current value of each field at that moment.
    options.relay.binary = QUILL_RELAY_DEFAULT_BINARY;
    options.relay.devCertsScript = QUILL_DEV_CERTS_SCRIPT;

    po::options_description flags("relay_bench: load generator for quill_relay\nOptions");
    // clang-format off
    flags.add_options()
        ("help,h", "show this text")
        ("mode", po::value(&mode)->default_value(mode),
         "throughput, latency, memory or all (with --compare, all three); or stages or flood (not part of all)")
        ("relay", po::value(&options.relay.binary)->default_value(options.relay.binary), "quill_relay binary")
        ("dev-certs", po::value(&options.relay.devCertsScript)->default_value(options.relay.devCertsScript),
         "scripts/dev-certs")
        ("compare", po::value(&compareWith)->composing(),
         "other relay binaries taking quill_relay's flags (repeat the flag, or a comma list): run all in "
         "rotating rounds and print the ratios against quill_relay")
        ("compare-nodes", po::value(&compareNodes),
         "run a single relay and a cluster of this many nodes in alternating rounds and print the ratios")
        ("rounds", po::value(&rounds)->default_value(rounds), "rounds of each side (--compare, --compare-nodes)")
        ("nodes", po::value(&options.nodes)->default_value(options.nodes),
         "relay nodes; more than one form a cluster on a Redis of the benchmark's own, and each pair's sender "
         "and receiver are on different nodes")
        ("cluster", po::bool_switch(&options.cluster), "make even a single node a cluster node (Redis in place)")
        ("redis-server", po::value(&options.redisServer)->default_value(options.redisServer),
         "redis-server binary for a cluster")
        ("relay-threads", po::value(&relayThreads)->default_value(relayThreads), "network threads of the relay")
        ("client-threads", po::value(&options.clientThreads)->default_value(options.clientThreads),
         "threads of the load generator")
        ("pairs", po::value(&options.pairs)->default_value(options.pairs), "sender/receiver pairs")
        ("payload-bytes", po::value(&options.payloadBytes)->default_value(options.payloadBytes),
         "size of each payload object")
        ("window", po::value(&options.window)->default_value(options.window),
         "messages in flight per sender (throughput)")
        ("rate", po::value(&options.rate)->default_value(options.rate), "messages per second in total (latency)")
        ("warmup", po::value(&options.warmupSeconds)->default_value(options.warmupSeconds), "seconds not measured")
        ("duration", po::value(&options.durationSeconds)->default_value(options.durationSeconds),
         "seconds measured")
        ("connections", po::value(&options.idleConnections)->default_value(options.idleConnections),
         "connections held (memory, and each stage of stages)")
        ("flood-connections", po::value(&options.floodConnections)->default_value(options.floodConnections),
         "silent connections opened (flood)")
        ("flood-sources", po::value(&options.floodSources)->default_value(options.floodSources),
         "loopback addresses the flood comes from, 127.0.0.2 on (flood)");
    // clang-format on
    try {
        // store only fills the map, and an unknown or malformed option throws here. The bound
        // variables receive their values in notify, so the range checks have to follow it.
        po::variables_map values;
        po::store(po::parse_command_line(argc, argv, flags), values);
        // Help is answered before notify and the range checks, so it prints even when another
        // option's value would fail those checks.
        if (values.count("help")) {
            std::cout << flags << '\n';
            return 0;
        }
        po::notify(values);
        // The order of the tests matters: clientThreads is known to be at least 1 before it
        // divides, and the 1u in max keeps the divisor of the remainder above zero. The larger of
        // nodes and compareNodes decides the even split. With 64 pairs and 4 client threads each
        // thread has 16 pairs: 2 nodes pass (16 % 2 = 0), 3 nodes are refused (16 % 3 = 1).
        if (options.relay.binary.empty() || options.clientThreads < 1 ||
            options.pairs < options.clientThreads || options.window < 1 || options.rate <= 0 ||
            options.durationSeconds <= 0 || options.nodes < 1 || options.floodSources < 1 ||
            options.floodSources > 250 ||
            (options.pairs / options.clientThreads) % std::max({options.nodes, compareNodes, 1u}) != 0) {
            // Thrown inside the same try as the parsing, so a bad value ends like a bad flag: one
            // line on stderr and exit code 2.
            throw std::runtime_error("need --relay, and positive counts with at least one pair per client "
                                     "thread, and the pairs of "
                                     "each client thread dividing evenly over the nodes");
        }
    } catch (const std::exception& e) {
        std::cerr << "relay_bench: " << e.what() << '\n';
        return 2;
    }
    // From here on the options are valid. The limit goes up before the first relay or connection
    // of any mode.
    raiseDescriptorLimit();
    // The benchmark measures the relay's own cost per message, not its protection against floods.
    options.relay.extraArguments = {
        "--threads", std::to_string(relayThreads), "--rate-limit", "1000000", "--rate-burst", "1000000"};
    try {
        // The two comparisons come first and return, so the single-run branches below are reached
        // only without them. If both are given, --compare wins and --compare-nodes only takes part
        // in the divisibility check above.
        if (!compareWith.empty()) {
            // Each side is a full copy of the options, including the extra relay arguments set
            // above, so the sides differ in nothing but the binary. Anything meant for all sides
            // must be set before this copy.
            std::vector<CompareSide> sides{{"quill_relay", options}};
            std::vector<std::string> names{"quill_relay"};
            for (const auto& list : compareWith) {
                // Splits one value at its commas and skips empty parts. For "a,,b" (size 4) begin
                // goes 0, 2, 3, 5: it takes "a", finds nothing at 2, takes "b", and stops as 5 >
                // 4. Clamping find's npos to the size is what ends the loop, since npos + 1 would
                // wrap to 0 and start over.
                for (std::size_t begin = 0; begin <= list.size();) {
                    const auto end = std::min(list.find(',', begin), list.size());
                    if (end > begin) {
                        auto other = options;
                        other.relay.binary = list.substr(begin, end - begin);
                        // sideName sees the names given so far, the baseline's included. The new
                        // name is pushed before the side is built, because the next line reads it
                        // back with names.back().
                        names.push_back(sideName(other.relay.binary, names));
                        sides.push_back({names.back(), other});
                    }
                    begin = end + 1;
                }
            }
            return runCompare(sides, rounds, mode);
        }
        if (compareNodes > 0) {
            // Overrides both fields, so --nodes and --cluster given on the command line don't
            // change the single side.
            auto single = options;
            single.nodes = 1;
            single.cluster = false;
            auto cluster = options;
            cluster.nodes = compareNodes;
            // Set explicitly so that this side is a cluster node even when compareNodes is 1; the
            // comparison then shows the cost of the cluster path alone.
            cluster.cluster = true;
            return runCompare({{"single", single}, {"cluster", cluster}}, rounds, mode);
        }
        // Separate ifs rather than a chain, so "all" runs throughput, latency and memory one after
        // the other, each printed as soon as it ends.
        if (mode == "throughput" || mode == "all") {
            printFlow("throughput", options, runThroughput(options));
        }
        if (mode == "latency" || mode == "all") {
            printFlow("latency", options, runLatency(options));
        }
        if (mode == "stages") {
            for (const auto& stage : runStages(options)) {
                // The name is padded to 22 columns so that the figures of the stages line up.
                std::printf("stages: %-22s connections=%u %.1f KiB per connection\n", stage.stage.c_str(),
                            stage.connections, stage.bytesPerConnection / 1024);
            }
        }
        if (mode == "flood") {
            printFlood(runFlood(options));
        }
        if (mode == "memory" || mode == "all") {
            // The process id and name are printed with the figures to show which process the
            // resident memory was read from.
            const auto memory = runMemory(options);
            std::printf("memory: connections=%u relay RSS before=%.1f MiB after=%.1f MiB, %.1f KiB per idle "
                        "authenticated connection (measured: pid %d, %s)\n",
                        memory.connections, memory.residentBefore / 1048576.0,
                        memory.residentAfter / 1048576.0, memory.bytesPerConnection() / 1024, int(memory.pid),
                        memory.process.c_str());
        }
    } catch (const std::exception& e) {
        // Results printed before the failure stay on stdout: with "all", a latency run that throws
        // still leaves the throughput lines, and the exit code of 1 marks the set as incomplete.
        std::cerr << "relay_bench: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
