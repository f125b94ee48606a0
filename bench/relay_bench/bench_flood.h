#pragma once

#include "bench_modes.h"

#include <cstddef>
#include <string>
#include <vector>

/// Resident memory the relay adds per connection in one stage of a connection's way in.
struct StageMemory {
    std::string stage;
    unsigned connections = 0;
    double bytesPerConnection = 0;
};

/// Per connection, with the relay's limits on connections on their way in lifted (where it has them), so
/// every connection stays: silent TCP, TLS handshake begun (the client's hello sent, nothing more), TLS done
/// and no request, idle after registering. A fresh relay for each stage.
[[nodiscard]] std::vector<StageMemory> runStages(const BenchOptions& options);

struct FloodResult {
    unsigned connections = 0;
    unsigned sources = 0;
    unsigned keptOpen = 0; // flood connections the relay still held when the flood was complete
    std::size_t residentBefore = 0;
    std::size_t residentPeak = 0;
    std::size_t residentAfter = 0; // two seconds after the flood's connections were closed
    double floodSeconds = 0;
    /// Other clients' connect, TLS, upgrade and registration, then a code to a connected receiver until its
    /// "relay.delivered", one after another while the flood runs.
    std::vector<double> registerToDeliveredMs;
    unsigned failedClients = 0;
};

/// Silent TCP connections from loopback addresses other than the clients' (127.0.0.2 on), as fast as they
/// open, against a relay with its default limits.
[[nodiscard]] FloodResult runFlood(const BenchOptions& options);
