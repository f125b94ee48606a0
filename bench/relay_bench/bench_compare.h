#pragma once

#include "bench_modes.h"

#include <string>

/// Runs quill_relay (options.relay.binary) and another relay binary taking the same flags in alternating
/// rounds (A B A B ...), so both meet the same machine load, and prints each round and the ratios of the
/// medians. mode is "throughput", "latency" or "all". Returns the process exit code.
[[nodiscard]] int runCompare(const BenchOptions& options, const std::string& otherBinary, unsigned rounds,
                             const std::string& mode);
