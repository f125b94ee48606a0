#pragma once

#include "bench_modes.h"

#include <string>
#include <vector>

/// One side of a comparison: a name for the printout and how its relays run.
struct CompareSide {
    std::string name;
    BenchOptions options;
};

/// Runs several set-ups (quill_relay against other relay binaries taking its flags, or a single node against
/// a cluster) in rotating rounds (A B C, B C A, C A B, ...), so all meet the same machine load and none
/// always follows another's after-effects, and prints each round, every side's medians with their ranges and
/// the ratios against the first side. mode is "throughput", "latency", "memory" or "all". Returns the exit
/// code.
[[nodiscard]] int runCompare(const std::vector<CompareSide>& sides, unsigned rounds, const std::string& mode);

/// A short name for a relay binary in the printout: the file's name, or its folder's for a wrapper
/// (as-quill-relay) or a quill_relay built elsewhere; made unique among `taken`.
[[nodiscard]] std::string sideName(const std::string& binary, const std::vector<std::string>& taken);
