/*
 * Keeps a fixed number of TCP connections to a local port occupied from a background thread. Each
 * pass looks for connections the server has closed and opens new ones from the same source
 * addresses, optionally sending some first bytes. The thread runs from construction to
 * destruction.
 */
#include "reopening_flood.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The thread may run before the constructor returns, so the members run() reads must be declared
// before m_thread.
ReopeningFlood::ReopeningFlood(quint16 port, std::vector<std::string> sources, int fromEach,
                               std::string start)
    : m_port(port)
    , m_sources(std::move(sources))
    , m_start(std::move(start))
    , m_thread([this, fromEach] { run(fromEach); }) {}

// Joining can take the rest of a pass plus the 20 ms pause.
ReopeningFlood::~ReopeningFlood() {
    m_stop = true;
    m_thread.join();
}

std::vector<std::string> ReopeningFlood::loopbackSources(int first, int count) {
    std::vector<std::string> sources;
    for (int i = 1; i <= count; ++i) {
        sources.push_back("127.0." + std::to_string(first) + "." + std::to_string(i));
    }
    return sources;
}

std::string ReopeningFlood::halfClientHello() {
    // The explicit length keeps the zero bytes, the first of which would otherwise end the string
    // after three.
    return std::string("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11);
}

int ReopeningFlood::openOne(const std::string& source) const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    // The port stays 0, so the system picks a free one.
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        (!m_start.empty() && send(fd, m_start.data(), m_start.size(), MSG_NOSIGNAL) < 0)) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

void ReopeningFlood::run(int fromEach) {
    // Slots are grouped by source: with fromEach 4, slot 9 belongs to source 2.
    std::vector<int> connections(m_sources.size() * static_cast<std::size_t>(fromEach), -1);
    while (!m_stop) {
        for (std::size_t i = 0; i < connections.size(); ++i) {
            auto& fd = connections[i];
            char byte;
            if (fd >= 0) {
                // Zero means the peer closed; EAGAIN means open but silent.
                const auto got = recv(fd, &byte, 1, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    close(fd);
                    fd = -1;
                }
            }
            if (fd < 0) {
                fd = openOne(m_sources[i / static_cast<std::size_t>(fromEach)]);
                m_opened += fd >= 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const int fd : connections) {
        if (fd >= 0) {
            close(fd);
        }
    }
}
