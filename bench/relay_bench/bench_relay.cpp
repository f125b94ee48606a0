/*
 * Runs a relay as a child process and measures what it uses. The constructor prepares a temporary
 * directory, starts the binary with its standard error on a pipe, and blocks until a log reader
 * thread hands over the port found in the relay's JSON log. The thread keeps draining the pipe
 * afterwards, so the relay cannot stall on a full one, and it stops at end of file; the destructor
 * therefore ends the process before it joins the thread. CPU time is summed over the process tree,
 * while memory is read from the one process that listens.
 */
#include "bench_relay.h"

#include "bench_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* benchPolicy = R"({"platforms":{"linux":{"minimum_build":1,"minimum_version":"1.0.0",
"latest_build":1,"latest_version":"1.0.0","update_url":"https://localhost/"}}})";

} // namespace

// The first argument is both the path to run and argv[0]; PATH is not searched. The caller owns
// the returned process and has to collect it with waitForProgram.
pid_t spawnProgram(const std::vector<std::string>& arguments, int errorFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (errorFd >= 0) {
        // The duplicate does not inherit close-on-exec, so the child keeps its standard error
        // while the pipe's own descriptors close at exec.
        posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        // posix_spawn takes pointers to non-const characters but does not write through them; they
        // stay valid because arguments outlives the call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (error != 0) {
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
    }
    return pid;
}

int waitForProgram(pid_t pid) {
    int status = 0;
    // A signal handled by the benchmark can interrupt the wait; that does not mean the child has
    // ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BenchRelay::BenchRelay(const Settings& settings) {
    char pattern[] = "/tmp/relay_bench.XXXXXX";
    // mkdtemp writes the chosen name over the X characters, hence a writable array and not a
    // string literal.
    if (!mkdtemp(pattern)) {
        throw std::runtime_error("cannot make a temporary directory");
    }
    m_directory = pattern;
    if (waitForProgram(spawnProgram({settings.devCertsScript, (m_directory / "certs").string()})) != 0) {
        throw std::runtime_error("scripts/dev-certs failed");
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // relay starts.
    std::ofstream(m_directory / "policy.json") << benchPolicy;

    int fds[2];
    // Close-on-exec keeps other programs started by the benchmark from inheriting the write end,
    // which would hold back end of file after this relay has ended.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    std::vector<std::string> arguments{settings.binary,
                                       "--port",
                                       "0",
                                       "--cert",
                                       (m_directory / "certs" / "server.crt").string(),
                                       "--key",
                                       (m_directory / "certs" / "server.key").string(),
                                       "--db",
                                       (m_directory / "relay.db").string(),
                                       "--policy",
                                       (m_directory / "policy.json").string(),
                                       "--log-level",
                                       "info"};
    if (relayKnowsFlag(settings.binary, "--admin-listen")) {
        // Counting and the admin address stay as in production, on a port nobody else holds.
        arguments.insert(arguments.end(), {"--admin-listen", "127.0.0.1:0"});
    }
    arguments.insert(arguments.end(), settings.extraArguments.begin(), settings.extraArguments.end());
    m_pid = spawnProgram(arguments, fds[1]);
    // The log reader sees end of file only when no write end is left open; with this copy open,
    // the join in the destructor would never return.
    close(fds[1]);
    m_logPipe = fds[0];

    std::promise<std::uint16_t> listening;
    auto port = listening.get_future();
    m_logReader =
        std::thread([this, promise = std::move(listening), readyEvent = settings.readyEvent]() mutable {
            std::string pending;
            bool reported = false;
            std::uint16_t listeningPort = 0;
            // Without an event to wait for, listening alone is enough.
            bool ready = readyEvent.empty();
            char chunk[4096];
            for (;;) {
                const auto count = read(m_logPipe, chunk, sizeof chunk);
                if (count <= 0) {
                    break;
                }
                pending.append(chunk, static_cast<std::size_t>(count));
                // A read can end in the middle of a line, so only complete lines are taken and the
                // remainder waits in pending for the next chunk.
                for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                    const auto line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    // With exceptions off, a line that is not JSON gives a discarded value, which
                    // is not an object and so gets printed below.
                    const auto entry = nlohmann::json::parse(line, nullptr, false);
                    const auto event = entry.is_object() ? entry.value("event", "") : std::string();
                    if (event == "listening") {
                        listeningPort = entry.value("port", std::uint16_t{0});
                    } else if (!ready && event == readyEvent) {
                        ready = true;
                    } else if (!entry.is_object() || entry.value("level", "") != "info") {
                        std::fprintf(stderr, "relay: %s\n", line.c_str());
                    }
                    // The port and the ready event may come in either order. The flag keeps later
                    // lines from setting the promise again, which would throw.
                    if (!reported && listeningPort != 0 && ready) {
                        promise.set_value(listeningPort);
                        reported = true;
                    }
                }
            }
            // The relay closed its log before it was ready: port 0 ends the constructor's wait now
            // and not after the full 20 seconds.
            if (!reported) {
                promise.set_value(0);
            }
        });
    if (port.wait_for(std::chrono::seconds(20)) != std::future_status::ready || (m_port = port.get()) == 0) {
        throw std::runtime_error("the relay did not start");
    }
}

BenchRelay::~BenchRelay() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitForProgram(m_pid);
    }
    if (m_logReader.joinable()) {
        m_logReader.join();
    }
    if (m_logPipe >= 0) {
        close(m_logPipe);
    }
    // A directory that cannot be removed must not make the destructor throw.
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
}

std::size_t BenchRelay::residentBytes() const {
    return processResidentBytes(measuredPid());
}

pid_t BenchRelay::measuredPid() const {
    // The search through /proc runs once. Its result is kept even if it fell back to m_pid, so
    // later readings refer to the same process.
    if (m_listener < 0) {
        m_listener = listeningProcess(m_pid, m_port);
    }
    return m_listener;
}

namespace {

/// CPU ticks (user and system) of one process, from /proc.
unsigned long long processTicks(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last parenthesis is the right one, since the name may contain some itself, as in "42 (a)
    // b) S 1".
    const auto close = content.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    // The process id and the name are fields 1 and 2, so counting resumes at 3; fields 14 and 15
    // are user and system time.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stoull(field);
        }
        if (index == 15) {
            break;
        }
    }
    return ticks;
}

/// The process and everything it started: a relay run through a wrapper script is counted whole.
unsigned long long treeTicks(const std::string& pid) {
    auto ticks = processTicks(pid);
    std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
    for (std::string child; children >> child;) {
        ticks += treeTicks(child);
    }
    return ticks;
}

} // namespace

double processTreeCpuSeconds(pid_t pid) {
    // At 100 ticks per second, 250 ticks are 2.5 seconds.
    return double(treeTicks(std::to_string(pid))) / double(sysconf(_SC_CLK_TCK));
}

double BenchRelay::cpuSeconds() const {
    return processTreeCpuSeconds(m_pid);
}

// A plain text search of the help output, so "--admin" would also be found within
// "--admin-listen". The exit status is not looked at; a binary that cannot run prints no help and
// gives false.
bool relayKnowsFlag(const std::string& binary, const std::string& flag) {
    const std::string command = "'" + binary + "' --help 2>/dev/null";
    auto* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return false;
    }
    std::string help;
    char chunk[4096];
    while (const auto read = std::fread(chunk, 1, sizeof chunk, pipe)) {
        help.append(chunk, read);
    }
    pclose(pipe);
    return help.find(flag) != std::string::npos;
}
