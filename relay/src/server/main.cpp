#include "cluster/cluster_link.h"
#include "http/client_policy_table.h"
#include "server/relay_options.h"
#include "server/relay_server.h"
#include "server/web_root.h"
#include "session/registration_limiter.h"
#include "session/relay_context.h"
#include "session/session_registry.h"
#include "store/postgres_device_store.h"
#include "store/sqlite_device_store.h"

#include <csignal>
#include <iostream>
#include <sys/resource.h>

using namespace quill::relay;

namespace {

/// Every connection is a file descriptor; raise the soft limit as far as the system allows.
rlim_t raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

std::unique_ptr<DeviceStore> openStore(const RelayOptions& options, RelayLog& log) {
    if (!options.storeUri.empty()) {
        return std::make_unique<PostgresDeviceStore>(options.storeUri, options.storeConnections, log);
    }
    return std::make_unique<SqliteDeviceStore>(options.databaseFile);
}

} // namespace

int main(int argc, char** argv) {
    // OpenSSL writes to sockets with plain write(): a peer gone mid-write must be an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<RelayOptions> options;
    try {
        options = parseRelayOptions(argc, argv, std::cout);
    } catch (const std::exception& e) {
        std::cerr << "quill_relay: " << e.what() << "\nTry quill_relay --help\n";
        return 2;
    }
    if (!options) {
        return 0;
    }
    RelayLog log(options->logLevel, std::cerr, options->logFormat);
    try {
        auto policies =
            std::make_shared<const ClientPolicyTable>(ClientPolicyTable::fromFile(options->policyFile));
        const auto store = openStore(*options, log);
        SessionRegistry sessions;
        RegistrationLimiter registrations(options->registrationLimits);
        RelayMetrics metrics;
        RelayContext context{options->session,          *store,        sessions, log,
                             std::move(policies),       registrations, nullptr,  metrics,
                             loadWebRoot(*options, log)};
        RelayServer server(*options, context);
        // Made after the server, whose first event loop drives it, and so gone before that loop is.
        std::unique_ptr<ClusterLink> cluster;
        if (options->cluster) {
            cluster =
                std::make_unique<ClusterLink>(server.mainLoop(), *options->cluster, sessions, log, metrics);
            cluster->onAddressKey(
                [&registrations](std::string key) { registrations.setHashKey(std::move(key)); });
            registrations.useCluster(*cluster);
            context.cluster = cluster.get();
            cluster->start();
        }
        log.info("listening", {{"address", options->listenAddress},
                               {"port", server.port()},
                               {"admin_port", server.adminPort()},
                               {"threads", options->threads},
                               {"descriptors", raiseDescriptorLimit()},
                               {"store", options->storeUri.empty() ? "sqlite" : "postgresql"},
                               {"node", cluster ? cluster->nodeId() : std::string()}});
        server.run();
        // The store's statements still under way answer to the event loops, which go with the server.
        store->close();
        log.info("stopped");
    } catch (const std::exception& e) {
        log.error("startup_failed", {{"reason", e.what()}});
        return 1;
    }
    return 0;
}
