#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

/// A quill_relay process of the benchmark's own: fresh certificates, database and policy in a temporary
/// directory, listening on a free port of 127.0.0.1. Stopped and cleaned up on destruction.
class BenchRelay {
public:
    struct Settings {
        std::string binary;
        std::string devCertsScript;
        std::vector<std::string> extraArguments;
    };

    /// Starts the relay and waits until it listens. Throws std::runtime_error on failure.
    explicit BenchRelay(const Settings& settings);
    ~BenchRelay();
    BenchRelay(const BenchRelay&) = delete;
    BenchRelay& operator=(const BenchRelay&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] std::filesystem::path caFile() const { return m_directory / "certs" / "ca.crt"; }
    /// Resident memory of the relay process now, from /proc.
    [[nodiscard]] std::size_t residentBytes() const;
    /// CPU time (user and system) the relay process and its children have used so far, from /proc.
    [[nodiscard]] double cpuSeconds() const;

private:
    std::filesystem::path m_directory;
    pid_t m_pid = -1;
    int m_logPipe = -1;
    std::thread m_logReader;
    std::uint16_t m_port = 0;
};
