/*
 * Starts the relay: parses the command line, opens the log, loads the client policies and the
 * device database, then builds the server on them and blocks in its run(). The options come first
 * because the log level and both file paths are taken from them. The process exits with 2 for a
 * bad command line, 1 for an exception after that and 0 otherwise.
 */
#include "client_policy_table.h"
#include "relay_context.h"
#include "relay_options.h"
#include "relay_server.h"
#include "session_registry.h"
#include "sqlite_device_store.h"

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
    // Read back because setrlimit may fail: the result is then the limit still in force, not the
    // one asked for.
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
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
    RelayLog log(options->logLevel, std::cerr);
    try {
        auto policies =
            std::make_shared<const ClientPolicyTable>(ClientPolicyTable::fromFile(options->policyFile));
        SqliteDeviceStore store(options->databaseFile);
        SessionRegistry sessions;
        RelayContext context{*options, store, sessions, log, std::move(policies)};
        RelayServer server(context);
        // raiseDescriptorLimit() runs while these arguments are built, so the limit goes up here,
        // before run(); dropping the field would drop the raise as well.
        log.info("listening", {{"address", options->listenAddress},
                               {"port", server.port()},
                               {"threads", options->threads},
                               {"descriptors", raiseDescriptorLimit()}});
        server.run();
        log.info("stopped");
    } catch (const std::exception& e) {
        log.error("startup_failed", {{"reason", e.what()}});
        return 1;
    }
    return 0;
}
