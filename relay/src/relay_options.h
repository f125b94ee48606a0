#pragma once

#include "redis_connection.h"
#include "registration_limiter.h"
#include "relay_log.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quill::relay {

/// Everything the operator configures, all from command-line flags.
struct RelayOptions {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 8443;
    std::filesystem::path certificateFile;
    std::filesystem::path keyFile;
    std::filesystem::path databaseFile = "quill_relay.db";
    /// A postgresql:// URI for a device store shared by several nodes; empty: SQLite in databaseFile.
    std::string storeUri;
    unsigned storeConnections = 2;
    /// The Redis shared by the nodes of a cluster; none for a relay on its own.
    std::optional<RedisEndpoint> cluster;
    RegistrationLimits registrationLimits;
    std::filesystem::path policyFile;
    unsigned threads = 1; // each runs its own event loop
    /// From accepting the TCP connection to the first message (and for each plain HTTP request).
    std::chrono::milliseconds handshakeTimeout{10'000};
    /// A WebSocket peer that sends nothing for this long is dropped; a ping goes out at half of it.
    std::chrono::milliseconds idleTimeout{60'000};
    std::size_t maxFrameBytes = 64 * 1024;
    /// Messages a connection may send per second, and how many it may send at once.
    double rateLimit = 20;
    double rateBurst = 40;
    /// Bytes waiting to be written to one connection before the relay refuses more for it.
    std::size_t maxQueueBytes = 1024 * 1024;
    int maxJsonDepth = 32;
    LogLevel logLevel = LogLevel::info;
};

/// The options, or nullopt after printing the help text. Throws std::runtime_error for bad flags.
[[nodiscard]] std::optional<RelayOptions> parseRelayOptions(int argc, const char* const* argv,
                                                            std::ostream& helpOut);

} // namespace quill::relay
