#pragma once

#include <QtGlobal>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

/// Connections to 127.0.0.1:port from several loopback addresses, a few from each, that send `start` (nothing
/// if empty) and then stay silent; each is opened again as soon as the other side drops it. Runs on a thread
/// of its own while the object lives.
class ReopeningFlood {
public:
    ReopeningFlood(quint16 port, std::vector<std::string> sources, int fromEach, std::string start = {});
    ~ReopeningFlood();
    ReopeningFlood(const ReopeningFlood&) = delete;
    ReopeningFlood& operator=(const ReopeningFlood&) = delete;

    /// Connections opened so far, the ones opened again included.
    [[nodiscard]] int opened() const { return m_opened; }

    /// `count` loopback addresses from 127.0.first.1 on.
    [[nodiscard]] static std::vector<std::string> loopbackSources(int first, int count);
    /// The start of a TLS handshake: a record header announcing a ClientHello of 200 bytes, and its first
    /// bytes only.
    [[nodiscard]] static std::string halfClientHello();

private:
    int openOne(const std::string& source) const;
    void run(int fromEach);

    quint16 m_port;
    std::vector<std::string> m_sources;
    std::string m_start;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opened{0};
    std::thread m_thread;
};
