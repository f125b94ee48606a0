#pragma once

#include "base/relay_log.h"
#include "cluster/redis_connection.h"
#include "server/handshake_gate.h"
#include "session/registration_limiter.h"
#include "session/session_limits.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quill::relay {

/// Where the plain-HTTP admin pages (health, readiness, metrics) listen.
struct AdminAddress {
    std::string address;
    std::uint16_t port = 0;
};

/// "ADDR:PORT" ("[v6]:PORT" for IPv6) or "off"; throws std::runtime_error for anything else.
[[nodiscard]] std::optional<AdminAddress> parseAdminAddress(const std::string& text);

/// Where the quill-relay package installs the web form.
inline constexpr const char* defaultWebRoot = "/usr/share/quill-relay/web";

/// Everything the operator configures, from command-line flags and the --config file.
struct RelayOptions {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 8443;
    /// None when the operator turned the admin address off.
    std::optional<AdminAddress> admin = AdminAddress{"127.0.0.1", 9464};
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
    /// The built web form, served under /app/ from memory (read at start and on SIGHUP).
    std::filesystem::path webRoot = defaultWebRoot;
    /// Whether the operator named webRoot: then a missing folder stops the start instead of leaving /app/
    /// empty.
    bool webRootGiven = false;
    unsigned threads = 1; // each runs its own event loop
    /// How long a stopping relay waits for its connections to close.
    std::chrono::seconds drainTime{10};
    SessionLimits session;
    HandshakeLimits handshake;
    /// Connections past their first request whose device is not known yet (plain HTTPS requests, a WebSocket
    /// before it registers or authenticates); a source or the total over its limit resets its oldest one.
    HandshakeLimits unauthenticated{4096, 64, 256, std::chrono::milliseconds(3000), true};
    /// How long a plain HTTPS connection may stay open after an answer for its next request to arrive whole.
    std::chrono::milliseconds httpsIdleTimeout{5000};
    LogLevel logLevel = LogLevel::info;
    LogFormat logFormat = LogFormat::json;
};

/// A password kept in a file of its own (a systemd credential, say), so it need not be in the configuration
/// file or the process's arguments: the file's content without one trailing line break. Throws
/// std::runtime_error naming the flag and the file if it cannot be read, is empty, or is readable by every
/// user.
[[nodiscard]] std::string readPasswordFile(const std::string& flag, const std::string& file);

/// The PostgreSQL URI with this password as its `password` parameter, percent-encoded; throws
/// std::runtime_error if the URI holds a password already.
[[nodiscard]] std::string storeUriWithPassword(const std::string& uri, const std::string& password);

/// The options, or nullopt after printing the help text or the version. Throws std::runtime_error for bad
/// flags or a bad --config file.
[[nodiscard]] std::optional<RelayOptions> parseRelayOptions(int argc, const char* const* argv,
                                                            std::ostream& helpOut);

} // namespace quill::relay
