#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

/// Whether the relay binary lists this flag in its help (an older build may not have it).
[[nodiscard]] bool relayKnowsFlag(const std::string& binary, const std::string& flag);

/// A quill_relay process of the benchmark's own: fresh certificates, database and policy in a temporary
/// directory, listening on a free port of 127.0.0.1. Stopped and cleaned up on destruction.
class BenchRelay {
public:
    struct Settings {
        std::string binary;
        std::string devCertsScript;
        std::vector<std::string> extraArguments;
        /// A log event to wait for after "listening" ("cluster_available" for a node of a cluster); empty:
        /// none.
        std::string readyEvent;
    };

    /// Starts the relay and waits until it listens (and is ready). Throws std::runtime_error on failure.
    explicit BenchRelay(const Settings& settings);
    ~BenchRelay();
    BenchRelay(const BenchRelay&) = delete;
    BenchRelay& operator=(const BenchRelay&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] std::filesystem::path caFile() const { return m_directory / "certs" / "ca.crt"; }
    /// Resident memory of the relay process now, from /proc: the process that listens on the relay's port,
    /// so a relay started through a wrapper script is measured, not the script.
    [[nodiscard]] std::size_t residentBytes() const;
    /// The process residentBytes() measures.
    [[nodiscard]] pid_t measuredPid() const;
    /// CPU time (user and system) the relay process and its children have used so far, from /proc.
    [[nodiscard]] double cpuSeconds() const;

    /// The process's id.
    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    std::filesystem::path m_directory;
    pid_t m_pid = -1;
    int m_logPipe = -1;
    std::thread m_logReader;
    std::uint16_t m_port = 0;
    mutable pid_t m_listener = -1; // found on first use
};

/// CPU time (user and system) a process and everything it started have used so far, from /proc.
[[nodiscard]] double processTreeCpuSeconds(pid_t pid);

/// Starts a program (a path) with these arguments, its standard error going to errorFd unless that is -1.
[[nodiscard]] pid_t spawnProgram(const std::vector<std::string>& arguments, int errorFd = -1);

/// Waits for a started program to end; its exit status, or -1 if a signal ended it.
int waitForProgram(pid_t pid);
