#pragma once

#include "bench_modes.h"

#include <string>

/// One side of a comparison: a name for the printout and how its relays run.
struct CompareSide {
    std::string name;
    BenchOptions options;
};

/// Runs two set-ups (another relay binary taking quill_relay's flags, or a cluster against a single node) in
/// alternating rounds (A B, B A, ...), so both meet the same machine load, and prints each round and the
/// ratios of the medians (b against a). mode is "throughput", "latency" or "all". Returns the exit code.
[[nodiscard]] int runCompare(const CompareSide& a, const CompareSide& b, unsigned rounds,
                             const std::string& mode);
