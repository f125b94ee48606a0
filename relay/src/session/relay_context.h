#pragma once

#include "base/relay_log.h"
#include "base/relay_metrics.h"
#include "cluster/cluster_link.h"
#include "http/client_policy_table.h"
#include "http/web_files.h"
#include "session/registration_limiter.h"
#include "session/session_limits.h"
#include "session/session_registry.h"
#include "store/device_store.h"

#include <atomic>
#include <memory>

namespace quill::relay {

/// The services every connection uses, shared by all network threads.
struct RelayContext {
    SessionLimits limits;
    DeviceStore& store;
    SessionRegistry& sessions;
    RelayLog& log;
    /// The version policy in force; replaced as a whole when the operator reloads the policy file.
    std::atomic<std::shared_ptr<const ClientPolicyTable>> policies;
    RegistrationLimiter& registrations;
    /// This node's link to the others; null for a relay on its own.
    ClusterLink* cluster = nullptr;
    RelayMetrics& metrics;
    /// The web form served under /app/; replaced as a whole on reload, while answers being written keep
    /// theirs.
    std::atomic<std::shared_ptr<const WebFiles>> webFiles;
};

} // namespace quill::relay
