#pragma once

#include "bench_relay.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// A redis-server of the benchmark's own on a free port of 127.0.0.1, without persistence.
class BenchRedis {
public:
    /// Starts it and waits until it answers. Throws std::runtime_error on failure.
    explicit BenchRedis(const std::string& binary);
    ~BenchRedis();
    BenchRedis(const BenchRedis&) = delete;
    BenchRedis& operator=(const BenchRedis&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] double cpuSeconds() const { return processTreeCpuSeconds(m_pid); }

private:
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

/// What a run loads: one relay on its own, or the nodes of a cluster sharing a Redis of the benchmark's own.
class BenchRelays {
public:
    struct Settings {
        BenchRelay::Settings relay;
        unsigned nodes = 1;
        bool cluster = false; // a cluster even of one node
        std::string redisServer;
    };

    explicit BenchRelays(const Settings& settings);

    [[nodiscard]] std::vector<std::uint16_t> ports() const;
    [[nodiscard]] std::vector<std::string> caFiles() const;
    [[nodiscard]] double relayCpuSeconds() const;
    [[nodiscard]] double redisCpuSeconds() const { return m_redis ? m_redis->cpuSeconds() : 0; }

private:
    std::unique_ptr<BenchRedis> m_redis; // made first, gone last
    std::vector<std::unique_ptr<BenchRelay>> m_relays;
};

/// The path of a program found on PATH (or as given, if it holds a slash); empty if none.
[[nodiscard]] std::string findProgram(const std::string& name);
