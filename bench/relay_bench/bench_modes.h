#pragma once

#include "bench_cluster.h"

#include <cstddef>
#include <cstdint>
#include <string>

/// What a benchmark run uses; every figure comes from a command-line flag of relay_bench.
struct BenchOptions {
    BenchRelay::Settings relay;
    /// Relays loaded: with more than one (or cluster set) they are nodes of a cluster on a Redis of the
    /// benchmark's own, and each pair's sender and receiver are on different nodes.
    unsigned nodes = 1;
    bool cluster = false;
    std::string redisServer = "redis-server";
    unsigned clientThreads = 1;
    unsigned pairs = 100;
    std::size_t payloadBytes = 200;
    unsigned window = 32;
    double warmupSeconds = 1;
    double durationSeconds = 10;
    double rate = 10'000;
    unsigned idleConnections = 5'000;
    unsigned floodConnections = 15'000;
    unsigned floodSources = 1;
};

/// Figures of a throughput or latency run.
struct FlowResult {
    double offeredPerSecond = 0; // 0: as fast as acknowledgements allow
    double deliveredPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    std::uint64_t delivered = 0;
    std::uint64_t received = 0;
    std::uint64_t errors = 0;
    /// CPU time per delivered message within the measured window, in microseconds.
    double relayCpuUsPerMessage = 0; // all relay nodes together
    double redisCpuUsPerMessage = 0;
    double clientCpuUsPerMessage = 0;
};

struct MemoryResult {
    /// The process measured (the one listening on the relay's port) and its name.
    pid_t pid = -1;
    std::string process;
    unsigned connections = 0;
    std::size_t residentBefore = 0;
    std::size_t residentAfter = 0;
    [[nodiscard]] double bytesPerConnection() const {
        return connections ? double(residentAfter - residentBefore) / connections : 0;
    }
};

/// Senders keep `window` messages in flight each: the most the relay can deliver.
[[nodiscard]] FlowResult runThroughput(const BenchOptions& options);

/// Senders send at a fixed total rate: the acknowledgement latency at that load.
[[nodiscard]] FlowResult runLatency(const BenchOptions& options);

/// Resident memory the relay adds for each idle, authenticated connection.
[[nodiscard]] MemoryResult runMemory(const BenchOptions& options);
