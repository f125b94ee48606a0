// forward_floor: the least that forwarding a message can cost on this machine, as a yardstick for the relay
// at light load. A plain TCP forwarder (no TLS, no WebSocket, no JSON, no routing table beyond a map) hands
// each sender's 200-byte message to its paired receiver and returns 8 bytes to the sender: the one read and
// two writes per message the relay also makes. Its load offers a steady rate spread over the pairs, as
// relay_bench's latency mode does, and it reports the forwarder's own CPU time per message.
//   forward_floor [--pairs 100] [--rate 10000] [--seconds 10]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Messages carry no length, so both ends cut the byte stream by these fixed sizes. An
// acknowledgement is as long as the send time at the start of each message.
constexpr std::size_t messageSize = 200;
constexpr std::size_t ackSize = 8;
constexpr std::size_t helloSize = 4;
// These values travel as the third byte of the hello; -1 in Peer::role stands for a connection
// that has not introduced itself.
enum Role : char { sender = 0, receiver = 1 };

// The steady clock does not jump when the system time is set, so differences between two readings
// are usable as latencies.
std::uint64_t nowNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Prints the reason from errno, so call it directly after the call that failed.
[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

// A write may take only part of the data, so the rest is offered again. The sockets are blocking:
// the caller waits here while the other end's buffers are full.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            fail("write");
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Level-triggered: data left unread is reported again by the next epoll_wait, so one read per
// event is enough.
void watch(int epoll, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        fail("epoll_ctl");
}

// Otherwise Nagle's algorithm could hold small writes back until earlier data is acknowledged, and
// that delay would show up in the latencies.
void noDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Port 0 makes bind choose a free port.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// What the forwarder knows of one connection. For a sender, pending keeps the start of a message
// whose remainder has not arrived.
struct Peer {
    int pair = -1;
    int role = -1;
    std::string pending;
};

// Runs until killed; the load generator is its parent.
[[noreturn]] void forward(int listener) {
    // A single thread serves the listener and all connections from one epoll set, so the maps
    // below need no lock.
    const int epoll = epoll_create1(0);
    watch(epoll, listener);
    std::unordered_map<int, Peer> peers;
    std::unordered_map<int, int> receiverOfPair;
    std::array<epoll_event, 256> events{};
    std::vector<char> buffer(65536);
    for (;;) {
        const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), -1);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == listener) {
                const int peer = accept(listener, nullptr, nullptr);
                noDelay(peer);
                peers[peer] = Peer{};
                watch(epoll, peer);
                continue;
            }
            Peer& peer = peers[fd];
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            // Closing the descriptor also takes it out of the epoll set, so no separate removal is
            // needed.
            if (got <= 0) {
                ::close(fd);
                peers.erase(fd);
                continue;
            }
            peer.pending.append(buffer.data(), static_cast<std::size_t>(got));
            if (peer.role < 0 && peer.pending.size() >= helloSize) {
                // Low byte first: pair 300 arrives as 44 and 1, and 44 + 256 is 300. Without the
                // unsigned casts, a byte of 128 or more would turn negative where char is signed.
                peer.pair = static_cast<unsigned char>(peer.pending[0]) |
                            (static_cast<unsigned char>(peer.pending[1]) << 8);
                peer.role = peer.pending[2];
                // Only the hello is removed, since a sender's first message may have come in the
                // same read and is forwarded below.
                peer.pending.erase(0, helloSize);
                if (peer.role == receiver)
                    receiverOfPair[peer.pair] = fd;
            }
            if (peer.role != sender) {
                peer.pending.clear();
                continue;
            }
            // Whole messages are handled in place and erased together afterwards: with 500 bytes
            // pending, two are forwarded and 100 bytes stay.
            std::size_t at = 0;
            for (; peer.pending.size() - at >= messageSize; at += messageSize) {
                // With no receiver registered for the pair, the message is dropped but still
                // acknowledged.
                if (const auto found = receiverOfPair.find(peer.pair); found != receiverOfPair.end())
                    writeAll(found->second, peer.pending.data() + at, messageSize);
                // The acknowledgement is the message's own first 8 bytes, the send time, so the
                // load generator needs no table of messages in flight.
                writeAll(fd, peer.pending.data() + at, ackSize);
            }
            peer.pending.erase(0, at);
        }
    }
}

int connectTo(std::uint16_t port, int pair, Role role) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("connect");
    noDelay(fd);
    // The layout forward() decodes. Two bytes are enough for the pair because main limits the
    // number of pairs to 65535.
    const std::array<char, helloSize> hello{static_cast<char>(pair & 0xff), static_cast<char>(pair >> 8),
                                            role, 0};
    writeAll(fd, hello.data(), hello.size());
    return fd;
}

// The first number in schedstat is the time spent on the CPU in nanoseconds, much finer than the
// clock ticks in stat. The forwarder has one thread, so this covers all its work.
std::uint64_t cpuNs(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    std::uint64_t ns = 0;
    schedstat >> ns;
    return ns;
}

// The rate is the total over all pairs, not per pair.
struct Load {
    int pairs = 100;
    int rate = 10000;
    double seconds = 10;
};

// Offers the load for its duration; the forwarder's CPU time is read over all but the first and last second.
int drive(std::uint16_t port, pid_t forwarder, const Load& load) {
    const int epoll = epoll_create1(0);
    std::vector<int> senders;
    std::vector<int> receivers;
    for (int pair = 0; pair < load.pairs; ++pair)
        receivers.push_back(connectTo(port, pair, receiver));
    // Gives the forwarder time to read the receivers' hellos, so that messages find their receiver
    // registered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int pair = 0; pair < load.pairs; ++pair) {
        senders.push_back(connectTo(port, pair, sender));
        watch(epoll, senders.back());
        // Receivers are watched only so that their data gets read; if their buffers filled up, the
        // forwarder would block in its write.
        watch(epoll, receivers[static_cast<std::size_t>(pair)]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int ticker = timerfd_create(CLOCK_MONOTONIC, 0);
    // First expiry and period are both 1,000,000 ns, one millisecond.
    const itimerspec everyMs{{0, 1000000}, {0, 1000000}};
    timerfd_settime(ticker, 0, &everyMs, nullptr);
    watch(epoll, ticker);

    std::vector<std::uint64_t> latencies;
    std::unordered_map<int, std::string> acks;
    std::array<char, messageSize> message{};
    std::vector<char> buffer(65536);
    std::array<epoll_event, 256> events{};
    const std::uint64_t start = nowNs();
    const std::uint64_t end = start + static_cast<std::uint64_t>(load.seconds * 1e9);
    // Start and end effects stay out of the CPU figure: a run of 10 seconds is measured from
    // second 1 to second 9.
    const std::uint64_t measureFrom = start + 1000000000ULL;
    const std::uint64_t measureTo = end - 1000000000ULL;
    std::uint64_t cpuFrom = 0, cpuTo = 0, sentFrom = 0, sentTo = 0, sent = 0;
    double owed = 0;
    std::size_t next = 0;
    for (std::uint64_t now = start; now < end; now = nowNs()) {
        // Zero means not sampled yet. CPU time and message count are taken together, so that the
        // division at the end covers the same stretch for both.
        if (cpuFrom == 0 && now >= measureFrom) {
            cpuFrom = cpuNs(forwarder);
            sentFrom = sent;
        }
        if (cpuTo == 0 && now >= measureTo) {
            cpuTo = cpuNs(forwarder);
            sentTo = sent;
        }
        const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == ticker) {
                // The timer returns how many periods have passed since the last read, so a late
                // loop catches up: 3 ticks at 10000 messages/s make 30 messages due.
                std::uint64_t ticks = 0;
                if (::read(ticker, &ticks, sizeof ticks) != sizeof ticks)
                    continue;
                // The fraction carries over to the next tick: at 2500 messages/s each tick adds
                // 2.5, so 2 messages go out, then 3.
                for (owed += load.rate / 1000.0 * static_cast<double>(ticks); owed >= 1; owed -= 1) {
                    // Taken anew for each message, just before its write, so time spent blocked in
                    // that write counts as latency.
                    const std::uint64_t sentAt = nowNs();
                    std::memcpy(message.data(), &sentAt, sizeof sentAt);
                    writeAll(senders[next], message.data(), message.size());
                    // Round robin spreads the total rate evenly over the pairs.
                    next = (next + 1) % senders.size();
                    ++sent;
                }
                continue;
            }
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            // What receivers get has been read and can be dropped; only senders' sockets carry
            // acknowledgements.
            if (got <= 0 || std::find(senders.begin(), senders.end(), fd) == senders.end())
                continue;
            // An acknowledgement may be split between reads: of 12 bytes, 8 are used now and 4
            // wait here for the rest.
            std::string& pending = acks[fd];
            pending.append(buffer.data(), static_cast<std::size_t>(got));
            const std::uint64_t arrived = nowNs();
            std::size_t at = 0;
            for (; pending.size() - at >= ackSize; at += ackSize) {
                std::uint64_t sentAt = 0;
                std::memcpy(&sentAt, pending.data() + at, sizeof sentAt);
                latencies.push_back(arrived - sentAt);
            }
            pending.erase(0, at);
        }
    }
    // The second condition also keeps the message count that divides the CPU time above zero.
    if (latencies.empty() || sentTo <= sentFrom) {
        std::fprintf(stderr, "forward_floor: no acknowledgement arrived\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    // The rate and percentiles cover every acknowledgement of the run, the CPU figure only the
    // measured window. With 100 latencies, p50 is the sorted entry at index 50 and p99 the one at
    // index 99.
    std::printf("forward_floor: %.0f messages/s, acknowledgement latency p50 %.3f ms, p99 %.3f ms, "
                "CPU per message: forwarder %.1f us\n",
                static_cast<double>(latencies.size()) / load.seconds,
                static_cast<double>(latencies[latencies.size() / 2]) / 1e6,
                static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1e6,
                static_cast<double>(cpuTo - cpuFrom) / 1e3 / static_cast<double>(sentTo - sentFrom));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Load load;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--pairs")
            load.pairs = std::clamp(std::atoi(argv[i + 1]), 1, 65535);
        else if (option == "--rate")
            load.rate = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--seconds")
            load.seconds = std::max(3.0, std::atof(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: forward_floor [--pairs N] [--rate MSG_PER_S] [--seconds S]\n");
            return 2;
        }
    }
    // The socket listens before the fork, so the parent's connections queue in the backlog even if
    // the child has not run yet.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    // getsockname replaces the zero port in address with the one the kernel chose, which drive()
    // then connects to.
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1024) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("listen");
    const pid_t forwarder = fork();
    if (forwarder == 0)
        forward(listener);
    ::close(listener);
    const int result = drive(ntohs(address.sin_port), forwarder, load);
    // The forwarder's loop has no end of its own, so it is stopped by a signal and then collected,
    // leaving no zombie.
    kill(forwarder, SIGTERM);
    waitpid(forwarder, nullptr, 0);
    return result;
}
