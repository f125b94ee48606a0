/*
 * Starts the servers a benchmark run loads and adds up the CPU time they use. A run of several
 * nodes, or one marked as a cluster, first gets its own Redis on a free loopback port, and each
 * relay is then started with that address. Both server classes do their start-up in the
 * constructor and throw if it fails, so a constructed object is ready to use.
 */
#include "bench_cluster.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

/// A port nobody listens on now.
std::uint16_t freePort() {
    // The port in the address stays 0, which makes bind pick a free one; getsockname then tells
    // which. The socket is closed before returning so that the server can bind the same port.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

bool answersPing(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool pong = false;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // Redis accepts a plain text line as a command. The size less one leaves out the
        // terminating zero.
        const char ping[] = "PING\r\n";
        char answer[16] = {};
        // At most 15 bytes are read into 16 zeroed ones, so the answer stays zero-terminated for
        // the string_view. An error reply does not count as ready.
        pong = write(fd, ping, sizeof ping - 1) == sizeof ping - 1 &&
               read(fd, answer, sizeof answer - 1) > 0 && std::string_view(answer).starts_with("+PONG");
    }
    if (fd >= 0) {
        close(fd);
    }
    return pong;
}

} // namespace

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        // Folders are tried in PATH order and the first executable match wins. For
        // "/usr/local/bin:/usr/bin" the second pass has only "/usr/bin" left; with no colon in it,
        // substr takes the whole rest and the loop then ends.
        const auto candidate = std::string(rest.substr(0, colon)) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

BenchRedis::BenchRedis(const std::string& binary) {
    const auto program = findProgram(binary);
    if (program.empty()) {
        throw std::runtime_error(binary + " not found (install redis-server)");
    }
    m_port = freePort();
    m_pid = spawnProgram({program, "--port", std::to_string(m_port), "--bind", "127.0.0.1", "--save", "",
                          "--appendonly", "no", "--logfile", "/dev/null"});
    // Up to 200 pauses of 50 ms, so about 10 seconds for the server to come up.
    for (int i = 0; i < 200 && !answersPing(m_port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!answersPing(m_port)) {
        throw std::runtime_error("redis-server did not start");
    }
}

BenchRedis::~BenchRedis() {
    // The signal goes first, since the server would otherwise keep running while we wait for it.
    kill(m_pid, SIGTERM);
    waitForProgram(m_pid);
}

BenchRelays::BenchRelays(const Settings& settings) {
    if (settings.nodes < 1) {
        throw std::runtime_error("a run needs at least one relay");
    }
    auto relay = settings.relay;
    if (settings.cluster || settings.nodes > 1) {
        // Redis has to answer before any relay starts, because its port goes into the relays'
        // arguments. The settings were copied above, so the caller's stay as they were.
        m_redis = std::make_unique<BenchRedis>(settings.redisServer);
        relay.extraArguments.insert(relay.extraArguments.end(),
                                    {"--cluster", "redis://127.0.0.1:" + std::to_string(m_redis->port())});
        // In a cluster, a different event marks a relay as ready.
        relay.readyEvent = "cluster_available";
    }
    for (unsigned i = 0; i < settings.nodes; ++i) {
        m_relays.push_back(std::make_unique<BenchRelay>(relay));
    }
}

// Same order as caFiles(), so equal indexes belong to the same relay.
std::vector<std::uint16_t> BenchRelays::ports() const {
    std::vector<std::uint16_t> ports;
    for (const auto& relay : m_relays) {
        ports.push_back(relay->port());
    }
    return ports;
}

std::vector<std::string> BenchRelays::caFiles() const {
    std::vector<std::string> files;
    for (const auto& relay : m_relays) {
        files.push_back(relay->caFile().string());
    }
    return files;
}

double BenchRelays::relayCpuSeconds() const {
    double seconds = 0;
    for (const auto& relay : m_relays) {
        seconds += relay->cpuSeconds();
    }
    return seconds;
}
