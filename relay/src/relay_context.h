#pragma once

#include "client_policy_table.h"
#include "cluster_link.h"
#include "device_store.h"
#include "registration_limiter.h"
#include "relay_log.h"
#include "relay_options.h"
#include "session_registry.h"

#include <atomic>
#include <memory>

namespace quill::relay {

/// The services every connection uses, shared by all network threads.
struct RelayContext {
    const RelayOptions& options;
    DeviceStore& store;
    SessionRegistry& sessions;
    RelayLog& log;
    /// The version policy in force; replaced as a whole when the operator reloads the policy file.
    std::atomic<std::shared_ptr<const ClientPolicyTable>> policies;
    RegistrationLimiter& registrations;
    /// This node's link to the others; null for a relay on its own.
    ClusterLink* cluster = nullptr;
};

} // namespace quill::relay
