#pragma once

#include "base/relay_metrics.h"
#include "http/http_routes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quill::relay {

/// What the admin pages report, read at the moment of the request.
struct AdminState {
    const RelayMetrics& metrics;
    /// Connections on the TLS port open now (from accepting to their end), by the relay's own count.
    std::int64_t openConnections = 0;
    /// Descriptors the process held when it started serving, counted once then.
    std::int64_t baseDescriptors = 0;
    bool storeReachable = true;
    /// Whether this node can route to the others; nullopt for a relay on its own.
    std::optional<bool> clusterUp;
    bool draining = false;
};

/// /healthz (the process answers), /readyz (200 when it should be given connections, 503 with the reasons
/// otherwise) and /metrics (Prometheus text format); 404 for anything else, 405 for methods other than GET
/// and HEAD.
[[nodiscard]] HttpResponse answerAdminRequest(const HttpRequest& request, const AdminState& state);

/// The metrics in Prometheus' text format, with this process's CPU time, memory and descriptors. Nothing in
/// it grows with the number of connections.
[[nodiscard]] std::string metricsText(const AdminState& state);

/// The descriptors this process has open now, by walking /proc/self/fd: for once at start, never per scrape.
[[nodiscard]] std::int64_t countOpenDescriptors();

} // namespace quill::relay
