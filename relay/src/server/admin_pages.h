#pragma once

#include "base/relay_metrics.h"
#include "http/http_routes.h"

#include <optional>
#include <string>

namespace quill::relay {

/// What the admin pages report, read at the moment of the request.
struct AdminState {
    const RelayMetrics& metrics;
    /// Connections accepted and not yet past their first whole request (the TLS handshake included).
    unsigned onTheirWayIn = 0;
    bool storeReachable = true;
    /// Whether this node can route to the others; nullopt for a relay on its own.
    std::optional<bool> clusterUp;
    bool draining = false;
};

/// /healthz (the process answers), /readyz (200 when it should be given connections, 503 with the reasons
/// otherwise) and /metrics (Prometheus text format); 404 for anything else, 405 for methods other than GET
/// and HEAD.
[[nodiscard]] HttpResponse answerAdminRequest(const HttpRequest& request, const AdminState& state);

/// The metrics in Prometheus' text format, with this process's CPU time, memory and descriptors.
[[nodiscard]] std::string metricsText(const AdminState& state);

} // namespace quill::relay
