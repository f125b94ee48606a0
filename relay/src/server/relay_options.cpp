#include "server/relay_options.h"

#include "store/postgres_connection.h"

#include <boost/program_options.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quill::relay {

namespace po = boost::program_options;

std::optional<RelayOptions> parseRelayOptions(int argc, const char* const* argv, std::ostream& helpOut) {
    RelayOptions options;
    auto& limits = options.session;
    std::string certificate;
    std::string key;
    std::string database = options.databaseFile.string();
    std::string policy;
    std::string logLevel = "info";
    std::string cluster;
    std::string registerExempt = "127.0.0.0/8,::1";
    unsigned registerWindowSeconds = static_cast<unsigned>(options.registrationLimits.window.count());
    long long handshakeMs = limits.handshakeTimeout.count();
    long long idleMs = limits.idleTimeout.count();

    // Only on the command line; every other option may also come from the --config file.
    po::options_description commandLineOnly(
        "quill_relay: Quillpost relay and version-policy server\nOptions");
    // clang-format off
    commandLineOnly.add_options()
        ("help,h", "show this text")
        ("version", "show the version")
        ("config", po::value<std::string>(),
         "read options from this file, one \"name = value\" a line (names as the flags, without --); "
         "a flag given on the command line wins");
    po::options_description flags("Settings (command line or --config file)");
    flags.add_options()
        ("listen", po::value(&options.listenAddress)->default_value(options.listenAddress),
         "address to listen on (0.0.0.0 or :: for every interface)")
        ("port", po::value(&options.port)->default_value(options.port), "TLS port; 0 picks a free one")
        ("cert", po::value(&certificate)->required(), "PEM certificate chain of the server")
        ("key", po::value(&key)->required(), "PEM private key of the server")
        ("db", po::value(&database)->default_value(database), "SQLite database of registered devices")
        ("store", po::value(&options.storeUri),
         "postgresql://user@host/database: keep devices in PostgreSQL, shared by the nodes of a cluster "
         "(instead of --db; the password may come from PGPASSWORD or ~/.pgpass)")
        ("store-connections", po::value(&options.storeConnections)->default_value(options.storeConnections),
         "connections to PostgreSQL, each with a thread of its own")
        ("cluster", po::value(&cluster),
         "redis://[user:password@]host[:port][/db]: run as one node of a cluster sharing this Redis (the "
         "password may come from QUILL_RELAY_REDIS_PASSWORD)")
        ("register-limit", po::value(&options.registrationLimits.perWindow)
             ->default_value(options.registrationLimits.perWindow),
         "new devices one source address may register per window; 0 for no limit")
        ("register-window-s", po::value(&registerWindowSeconds)->default_value(registerWindowSeconds),
         "the window of --register-limit, in seconds")
        ("register-limit-exempt", po::value(&registerExempt)->default_value(registerExempt),
         "comma-separated networks never limited (a proxy in front of the relay, say); \"none\" for none")
        ("policy", po::value(&policy)->required(), "JSON file with the version policy of each platform")
        ("threads", po::value(&options.threads)->default_value(options.threads),
         "network threads; one carries tens of thousands of messages per second, and handing messages "
         "between threads costs more than it gains on small machines")
        ("handshake-timeout-ms", po::value(&handshakeMs)->default_value(handshakeMs),
         "time from connecting to the first message")
        ("idle-timeout-ms", po::value(&idleMs)->default_value(idleMs),
         "drop a WebSocket peer silent this long (pinged at half)")
        ("max-frame-bytes", po::value(&limits.maxFrameBytes)->default_value(limits.maxFrameBytes),
         "largest message a client may send")
        ("rate-limit", po::value(&limits.rateLimit)->default_value(limits.rateLimit),
         "messages per second one connection may send")
        ("rate-burst", po::value(&limits.rateBurst)->default_value(limits.rateBurst),
         "messages one connection may send at once")
        ("max-queue-bytes", po::value(&limits.maxQueueBytes)->default_value(limits.maxQueueBytes),
         "bytes queued for one slow connection before messages to it are refused")
        ("max-json-depth", po::value(&limits.maxJsonDepth)->default_value(limits.maxJsonDepth),
         "deepest JSON nesting accepted in a message")
        ("log-level", po::value(&logLevel)->default_value(logLevel), "debug, info, warning or error");
    // clang-format on

    po::options_description everything;
    everything.add(commandLineOnly).add(flags);
    po::variables_map values;
    try {
        // Stored first, so its values win over the file's: po::store keeps a value already stored.
        po::store(po::parse_command_line(argc, argv, everything), values);
        if (values.count("help")) {
            helpOut << everything << '\n';
            return std::nullopt;
        }
        if (values.count("version")) {
            helpOut << "quill_relay " << QUILL_RELAY_VERSION << '\n';
            return std::nullopt;
        }
        if (values.count("config")) {
            const auto configFile = values["config"].as<std::string>();
            std::ifstream file(configFile);
            if (!file) {
                throw std::runtime_error("cannot read --config " + configFile + ": " + std::strerror(errno));
            }
            try {
                po::store(po::parse_config_file(file, flags), values);
            } catch (const po::error& e) {
                throw std::runtime_error("in --config " + configFile + ": " + e.what());
            }
        }
        po::notify(values);
    } catch (const po::error& e) {
        throw std::runtime_error(e.what());
    }

    options.certificateFile = certificate;
    options.keyFile = key;
    options.databaseFile = database;
    options.policyFile = policy;
    if (!cluster.empty()) {
        options.cluster = parseRedisUrl(cluster);
    }
    if (!options.storeUri.empty()) {
        PostgresConnection::checkUri(options.storeUri);
    }
    parseExemptNetworks(registerExempt, options.registrationLimits);
    options.registrationLimits.window = std::chrono::seconds(registerWindowSeconds);
    if (registerWindowSeconds < 1 || options.storeConnections < 1) {
        throw std::runtime_error("--register-window-s and --store-connections must be at least 1");
    }
    limits.handshakeTimeout = std::chrono::milliseconds(handshakeMs);
    limits.idleTimeout = std::chrono::milliseconds(idleMs);
    const auto level = logLevelFromName(logLevel);
    if (!level) {
        throw std::runtime_error("--log-level must be debug, info, warning or error");
    }
    options.logLevel = *level;
    if (options.threads < 1 || handshakeMs < 1 || idleMs < 1 || limits.maxFrameBytes < 1024 ||
        limits.rateLimit <= 0 || limits.rateBurst < 1 || limits.maxQueueBytes < limits.maxFrameBytes ||
        limits.maxJsonDepth < 2) {
        throw std::runtime_error("limits must be positive (frames of at least 1024 bytes, queue at least one "
                                 "frame, JSON depth at least 2)");
    }
    return options;
}

} // namespace quill::relay
