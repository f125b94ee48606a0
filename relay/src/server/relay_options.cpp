/*
 * Turns the command line and an optional settings file into one checked RelayOptions, or throws
 * with a message meant for the operator. parseRelayOptions() drives the rest: it collects raw
 * values into locals and the options themselves, then converts addresses, durations and names, and
 * last checks the ranges. The password helpers run only when a password file is named, and their
 * result ends up in the store URI or the cluster settings. An empty result means that help or
 * version text was printed and there is nothing to run.
 */
#include "server/relay_options.h"

#include "store/postgres_connection.h"

#include <boost/asio/ip/address.hpp>
#include <boost/program_options.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <libpq-fe.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace quill::relay {

namespace po = boost::program_options;

// Splits at the last colon, so "[::1]:9464" gives the address "::1" and the port 9464. The
// brackets are dropped from the stored address, and nullopt means that no admin address is wanted.
std::optional<AdminAddress> parseAdminAddress(const std::string& text) {
    if (text == "off") {
        return std::nullopt;
    }
    const auto colon = text.rfind(':');
    const auto bad = [&] {
        return std::runtime_error("--admin-listen must be ADDRESS:PORT, [IPv6]:PORT or off, not \"" + text +
                                  "\"");
    };
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || colon + 6 < text.size()) {
        throw bad();
    }
    auto address = text.substr(0, colon);
    // The address has at least one character here, because a colon at position 0 was refused, so
    // front() and back() are valid. "[]" becomes an empty text, which make_address() rejects
    // below.
    if (address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string::npos) {
        throw bad(); // an IPv6 address needs its brackets
    }
    unsigned port = 0;
    for (const char c : text.substr(colon + 1)) {
        if (c < '0' || c > '9') {
            throw bad();
        }
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    boost::system::error_code error;
    // Parsed only to validate it: the result is discarded and the text is what gets returned. Host
    // names such as "localhost" fail here, as no lookup is made.
    boost::asio::ip::make_address(address, error);
    if (error || port > 65535) {
        throw bad();
    }
    return AdminAddress{address, static_cast<std::uint16_t>(port)};
}

// Returns the file's content without its last line break, and throws if the file cannot be read,
// is readable by every user, is too long or is empty. The flag's name is passed in so that the
// message tells which option to correct.
std::string readPasswordFile(const std::string& flag, const std::string& file) {
    const auto failed = [&](const std::string& why) {
        return std::runtime_error("--" + flag + " " + file + ": " + why);
    };
    // The mode is later taken from this descriptor and not from the path, so the file that is
    // checked is the one that is read, even if the path is replaced in between.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw failed(std::string("cannot read it: ") + std::strerror(errno));
    }
    struct stat status {};
    std::string content;
    bool readable = fstat(fd, &status) == 0;
    if (readable && (status.st_mode & S_IROTH) == 0) {
        char chunk[512];
        ssize_t got = 0;
        // The loop ends well only when read() returns 0. An error leaves got negative, and a file
        // of more than 64 KiB leaves it positive once the content has reached that size, so both
        // count as unreadable and no shortened password is ever used.
        while ((got = read(fd, chunk, sizeof chunk)) > 0 && content.size() < 64 * 1024) {
            content.append(chunk, static_cast<std::size_t>(got));
        }
        readable = got == 0;
    }
    // Saved before close(), which may change errno.
    const auto error = errno;
    close(fd);
    if (!readable) {
        throw failed(std::string("cannot read it: ") + std::strerror(error));
    }
    // Tested before the check for emptiness: such a file was never read, so its content is empty
    // here and the operator would be given the wrong reason.
    if (status.st_mode & S_IROTH) {
        throw failed("every user may read it; make it readable by its owner (and group) only, chmod o-r, or "
                     "hand it to the service with LoadCredential=");
    }
    // Removes one line break at most, since other white space may belong to the password:
    // "abc\r\n" gives "abc", while "abc\n\n" gives "abc\n". A file holding only a line break ends
    // up empty and is refused below.
    if (content.ends_with("\r\n")) {
        content.resize(content.size() - 2);
    } else if (content.ends_with('\n')) {
        content.pop_back();
    }
    if (content.empty()) {
        throw failed("it is empty");
    }
    return content;
}

// Appends the password to the URI as a query parameter, after making sure that the URI does not
// already carry one. Two passwords are refused rather than ranked, so that it stays clear which
// one is in use.
std::string storeUriWithPassword(const std::string& uri, const std::string& password) {
    char* error = nullptr;
    if (PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error)) {
        bool named = false;
        // The array ends with an entry whose keyword is null. An empty password in the URI does
        // not count as given, so it does not conflict with the file.
        for (const auto* option = options; option->keyword; ++option) {
            named = named || (std::strcmp(option->keyword, "password") == 0 && option->val && *option->val);
        }
        PQconninfoFree(options);
        if (named) {
            throw std::runtime_error(
                "--store holds a password and --store-password-file gives one: keep one");
        }
    }
    PQfreemem(error); // an URI libpq cannot read is refused with its reason later
    std::string encoded;
    // Escapes each byte outside the URI's unreserved characters, so that a "&", "%" or "#" in the
    // password cannot end the parameter or be read as an escape. An "@" (0x40) becomes "%40". The
    // bytes are taken as unsigned because isalnum() needs non-negative values and the shift must
    // give an index from 0 to 15.
    for (const unsigned char c : password) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            constexpr char hex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    // A URI that already has a query, such as one ending in "?sslmode=require", is continued with
    // "&"; otherwise "?" starts one.
    return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "password=" + encoded;
}

// Works in a fixed order: parse, print help or version, read the settings file, write the values
// to their variables, convert, check. Throws on bad input, so the caller never gets options that
// failed a check here.
std::optional<RelayOptions> parseRelayOptions(int argc, const char* const* argv, std::ostream& helpOut) {
    RelayOptions options;
    auto& limits = options.session;
    // These locals receive options whose final type differs from the one parsed, such as paths,
    // durations and log levels. They start from the defaults in RelayOptions where it has them,
    // which keeps the help text in step with the struct. Whatever is bound to a local must be
    // copied into options after po::notify().
    std::string certificate;
    std::string key;
    std::string database = options.databaseFile.string();
    std::string policy;
    std::string webRoot = options.webRoot.string();
    std::string logLevel = "info";
    std::string logFormat = "json";
    std::string cluster;
    std::string storePasswordFile;
    std::string clusterPasswordFile;
    std::string admin = "127.0.0.1:9464";
    std::string registerExempt = "127.0.0.0/8,::1";
    unsigned registerWindowSeconds = static_cast<unsigned>(options.registrationLimits.window.count());
    long long handshakeMs = limits.handshakeTimeout.count();
    long long idleMs = limits.idleTimeout.count();
    long long firstByteMs = options.handshake.firstByteTimeout.count();
    long long httpsIdleMs = options.httpsIdleTimeout.count();
    unsigned drainSeconds = static_cast<unsigned>(options.drainTime.count());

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
        ("admin-listen", po::value(&admin)->default_value(admin),
         "ADDRESS:PORT for plain-HTTP /healthz, /readyz and /metrics (never the TLS port); off for none")
        ("cert", po::value(&certificate)->required(), "PEM certificate chain of the server")
        ("key", po::value(&key)->required(), "PEM private key of the server")
        ("db", po::value(&database)->default_value(database), "SQLite database of registered devices")
        ("store", po::value(&options.storeUri),
         "postgresql://user@host/database: keep devices in PostgreSQL, shared by the nodes of a cluster "
         "(instead of --db; the password may come from PGPASSWORD or ~/.pgpass)")
        ("store-password-file", po::value(&storePasswordFile),
         "file holding the password for --store (read at start; one trailing line break ignored; refused if "
         "every user may read it), e.g. a systemd credential")
        ("store-connections", po::value(&options.storeConnections)->default_value(options.storeConnections),
         "connections to PostgreSQL, each with a thread of its own")
        ("cluster", po::value(&cluster),
         "redis://[user:password@]host[:port][/db]: run as one node of a cluster sharing this Redis (the "
         "password may come from QUILL_RELAY_REDIS_PASSWORD)")
        ("cluster-password-file", po::value(&clusterPasswordFile),
         "file holding the password for --cluster, as --store-password-file")
        ("register-limit", po::value(&options.registrationLimits.perWindow)
             ->default_value(options.registrationLimits.perWindow),
         "new devices one source address may register per window; 0 for no limit")
        ("register-window-s", po::value(&registerWindowSeconds)->default_value(registerWindowSeconds),
         "the window of --register-limit, in seconds")
        ("register-limit-exempt", po::value(&registerExempt)->default_value(registerExempt),
         "comma-separated networks never limited (a proxy in front of the relay, say); \"none\" for none")
        ("policy", po::value(&policy)->required(), "JSON file with the version policy of each platform")
        ("web-root", po::value(&webRoot)->default_value(webRoot),
         "folder of the built web form, served under /app/; read whole at start and on SIGHUP (a missing "
         "default folder only leaves /app/ empty)")
        ("threads", po::value(&options.threads)->default_value(options.threads),
         "network threads; one carries tens of thousands of messages per second, and handing messages "
         "between threads costs more than it gains on small machines")
        ("drain-seconds", po::value(&drainSeconds)->default_value(drainSeconds),
         "on SIGTERM, how long to wait for connections to close (each after what is queued for it)")
        ("handshake-timeout-ms", po::value(&handshakeMs)->default_value(handshakeMs),
         "time from connecting to the first message")
        ("first-byte-timeout-ms", po::value(&firstByteMs)->default_value(firstByteMs),
         "close a connection that sends nothing this long after connecting")
        ("max-handshakes", po::value(&options.handshake.total)->default_value(options.handshake.total),
         "connections on their way in at once (TLS handshake until the first request); when all are taken, "
         "the oldest of the source holding the most is reset for a newcomer")
        ("max-handshakes-per-source",
         po::value(&options.handshake.perSource)->default_value(options.handshake.perSource),
         "the same from one source address (an IPv6 address by its /64)")
        ("max-handshakes-per-network",
         po::value(&options.handshake.perNetwork)->default_value(options.handshake.perNetwork),
         "the same from one IPv6 /48 network, whatever its /64s")
        ("max-unauthenticated",
         po::value(&options.unauthenticated.total)->default_value(options.unauthenticated.total),
         "connections past their first request whose device is not known yet (plain HTTPS requests, a "
         "WebSocket until it registers or authenticates); when all are taken, the oldest of the source holding "
         "the most is closed")
        ("max-unauthenticated-per-source",
         po::value(&options.unauthenticated.perSource)->default_value(options.unauthenticated.perSource),
         "the same from one source address (an IPv6 address by its /64, and four times as many from its /48); "
         "past it, the source's oldest is closed")
        ("https-idle-timeout-ms", po::value(&httpsIdleMs)->default_value(httpsIdleMs),
         "a plain HTTPS connection is closed unless its next request arrives whole this long after an answer")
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
        ("log-level", po::value(&logLevel)->default_value(logLevel), "debug, info, warning or error")
        ("log-format", po::value(&logFormat)->default_value(logFormat),
         "json (one object a line) or text (for reading the journal by eye)");
    // clang-format on

    po::options_description everything;
    // The command line accepts both groups, while the settings file is parsed with flags alone, so
    // a "config" or "help" entry in the file is an unknown option and stops the start.
    everything.add(commandLineOnly).add(flags);
    po::variables_map values;
    try {
        // Stored first, so its values win over the file's: po::store keeps a value already stored.
        po::store(po::parse_command_line(argc, argv, everything), values);
        // Answered before po::notify(), which enforces the required options; otherwise --help
        // alone would fail for want of --cert, --key and --policy.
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
                // Caught here so that the message names the file. What is thrown instead is no
                // po::error, so the handler further down does not replace it.
                po::store(po::parse_config_file(file, flags), values);
            } catch (const po::error& e) {
                throw std::runtime_error("in --config " + configFile + ": " + e.what());
            }
        }
        // Only now are the bound variables written and the required options enforced, so --cert,
        // --key and --policy may come from either source. Reading a bound variable before this
        // line would give its initial value.
        po::notify(values);
    } catch (const po::error& e) {
        throw std::runtime_error(e.what());
    }

    options.certificateFile = certificate;
    options.keyFile = key;
    options.databaseFile = database;
    options.policyFile = policy;
    options.webRoot = webRoot;
    // Depends on whether the option was given, not on its value: naming the default folder
    // explicitly still counts as given.
    options.webRootGiven = !values["web-root"].defaulted();
    options.admin = parseAdminAddress(admin);
    // Port 0 is left out of the comparison because the system picks a free port for each listener,
    // so two zeros do not clash.
    if (options.admin && options.admin->port != 0 && options.admin->port == options.port) {
        throw std::runtime_error("--admin-listen must not use the TLS port");
    }
    if (!cluster.empty()) {
        options.cluster = parseRedisUrl(cluster);
        // The URL is parsed again just to see whether it holds a password itself. If it does not,
        // the file's password replaces whatever parseRedisUrl() put in that field.
        if (!clusterPasswordFile.empty()) {
            if (const auto url = boost::urls::parse_uri(cluster); url && url->has_password()) {
                throw std::runtime_error(
                    "--cluster holds a password and --cluster-password-file gives one: keep one");
            }
            options.cluster->password = readPasswordFile("cluster-password-file", clusterPasswordFile);
        }
    } else if (!clusterPasswordFile.empty()) {
        throw std::runtime_error("--cluster-password-file needs --cluster");
    }
    if (!options.storeUri.empty()) {
        // Checked as the operator wrote it before the password file is opened, then once more with
        // the password added, since that longer URI is the one the store is opened with.
        PostgresConnection::checkUri(options.storeUri);
        if (!storePasswordFile.empty()) {
            options.storeUri = storeUriWithPassword(
                options.storeUri, readPasswordFile("store-password-file", storePasswordFile));
            PostgresConnection::checkUri(options.storeUri);
        }
    } else if (!storePasswordFile.empty()) {
        throw std::runtime_error("--store-password-file needs --store");
    }
    parseExemptNetworks(registerExempt, options.registrationLimits);
    options.registrationLimits.window = std::chrono::seconds(registerWindowSeconds);
    // A register-limit of 0 is accepted and means no limit, but its window and the number of store
    // connections have no such meaning for 0.
    if (registerWindowSeconds < 1 || options.storeConnections < 1) {
        throw std::runtime_error("--register-window-s and --store-connections must be at least 1");
    }
    // The converted values are not yet checked; the last test of this function looks at the raw
    // numbers and throws before options can be returned. Drain time and registration window are in
    // seconds, the others in milliseconds. A drain time of 0 is allowed.
    limits.handshakeTimeout = std::chrono::milliseconds(handshakeMs);
    options.drainTime = std::chrono::seconds(drainSeconds);
    options.handshake.firstByteTimeout = std::chrono::milliseconds(firstByteMs);
    options.httpsIdleTimeout = std::chrono::milliseconds(httpsIdleMs);
    // Has no option of its own and follows the per-source limit: with 8 per source, one /48
    // network may hold 32.
    options.unauthenticated.perNetwork = 4 * options.unauthenticated.perSource;
    limits.idleTimeout = std::chrono::milliseconds(idleMs);
    const auto level = logLevelFromName(logLevel);
    if (!level) {
        throw std::runtime_error("--log-level must be debug, info, warning or error");
    }
    options.logLevel = *level;
    if (logFormat != "json" && logFormat != "text") {
        throw std::runtime_error("--log-format must be json or text");
    }
    options.logFormat = logFormat == "text" ? LogFormat::text : LogFormat::json;
    // Other code relies on these bounds: HandshakeGate, for one, needs a total of at least 1 to
    // find a source to take a place from once it is full. The queue must hold at least one whole
    // frame, so a frame limit of 4096 with a queue of 2048 is refused, as a message of the largest
    // size could never be queued.
    if (options.threads < 1 || handshakeMs < 1 || idleMs < 1 || firstByteMs < 1 || httpsIdleMs < 1 ||
        options.unauthenticated.total < 1 || options.unauthenticated.perSource < 1 ||
        options.handshake.total < 1 || options.handshake.perSource < 1 || options.handshake.perNetwork < 1 ||
        limits.maxFrameBytes < 1024 || limits.rateLimit <= 0 || limits.rateBurst < 1 ||
        limits.maxQueueBytes < limits.maxFrameBytes || limits.maxJsonDepth < 2) {
        throw std::runtime_error("limits must be positive (frames of at least 1024 bytes, queue at least one "
                                 "frame, JSON depth at least 2)");
    }
    return options;
}

} // namespace quill::relay
