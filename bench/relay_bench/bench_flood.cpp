/*
 * Measures what connections that have not finished registering cost a relay, and how other clients
 * fare while many of them are open. runStages holds a batch of connections at one point of the TLS
 * set-up and divides the growth in resident memory by their number; the figure for registered
 * connections comes from runMemory. runFlood opens silent connections on one thread and samples
 * memory on another, while the calling thread takes one new client after another through runTask.
 * The flood thread and the caller write different members of the result, which is complete only
 * after both threads are joined.
 */
#include "bench_flood.h"

#include "bench_connection.h"
#include "bench_relay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

/// A blocking TCP connection to the relay on 127.0.0.1 from the given loopback address.
int connectFrom(const std::string& from, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    // The source port stays 0, so the kernel picks a free one and only the address is fixed by the
    // bind.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    sockaddr_in relay{};
    relay.sin_family = AF_INET;
    relay.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &relay.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&relay), sizeof relay) != 0) {
        // The reason is taken before close(), which may overwrite errno. A failed bind skips
        // connect, so errno belongs to whichever call failed.
        const std::string reason = std::strerror(errno);
        close(fd);
        throw std::runtime_error("connect from " + from + ": " + reason);
    }
    return fd;
}

/// Whether the relay still holds the connection open: nothing to read, no end, no reset.
bool heldOpen(int fd) {
    char byte;
    // recv gives 0 after an orderly close and -1 with another errno after a reset, so only "would
    // block" counts as open. A waiting byte counts as not open, and MSG_PEEK leaves it in place.
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

enum class Stage { silent, handshakeBegun, tlsDone };

/// Connections of one stage, held until destroyed.
class StageConnections {
public:
    StageConnections(SSL_CTX* tls, std::uint16_t port)
        : m_tls(tls)
        , m_port(port) {}
    ~StageConnections() {
        // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and the
        // second loop is needed. m_fds has every connection, m_ssl only those taken as far as a
        // full handshake.
        for (auto* ssl : m_ssl) {
            SSL_free(ssl);
        }
        for (const int fd : m_fds) {
            close(fd);
        }
    }
    StageConnections(const StageConnections&) = delete;
    StageConnections& operator=(const StageConnections&) = delete;

    void open(Stage stage, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            const int fd = connectFrom("127.0.0.1", m_port);
            // Recorded before any later step can throw, so the destructor closes it even if the
            // hello or the handshake fails.
            m_fds.push_back(fd);
            if (stage == Stage::silent) {
                continue;
            }
            if (stage == Stage::handshakeBegun) {
                // Only the hello goes out, and the relay's answer is never read, whoever is quicker.
                if (send(fd, hello().data(), hello().size(), MSG_NOSIGNAL) != ssize_t(hello().size())) {
                    throw std::runtime_error("cannot send the TLS hello");
                }
                continue;
            }
            auto* ssl = SSL_new(m_tls);
            m_ssl.push_back(ssl);
            SSL_set_fd(ssl, fd);
            SSL_set_tlsext_host_name(ssl, "localhost");
            SSL_set1_host(ssl, "localhost");
            // The descriptor is blocking, so one call carries the handshake to its end or to its
            // failure.
            if (SSL_connect(ssl) != 1) {
                throw std::runtime_error("TLS handshake failed");
            }
        }
    }

private:
    /// A client hello, made once on memory buffers and sent as it is on every connection.
    const std::string& hello() {
        if (m_hello.empty()) {
            auto* ssl = SSL_new(m_tls);
            // SSL_set_bio takes ownership of both buffers: the first is read from and stays empty,
            // the second collects what the client writes.
            SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
            SSL_set_tlsext_host_name(ssl, "localhost");
            (void)SSL_connect(ssl); // wants to read the answer, which never comes
            char* bytes = nullptr;
            const auto size = BIO_get_mem_data(SSL_get_wbio(ssl), &bytes);
            // Copied because the bytes belong to the write buffer, which SSL_free destroys with
            // the session.
            m_hello.assign(bytes, static_cast<std::size_t>(size));
            SSL_free(ssl);
        }
        return m_hello;
    }

    SSL_CTX* m_tls;
    std::string m_hello;
    std::uint16_t m_port;
    std::vector<int> m_fds;
    std::vector<SSL*> m_ssl;
};

/// Runs one task on the loop until it is done.
template <class T> T runTask(asio::io_context& loop, asio::awaitable<T> task) {
    std::optional<T> value;
    std::exception_ptr failure;
    asio::co_spawn(loop, std::move(task), [&](std::exception_ptr error, T result) {
        failure = error;
        if (!error) {
            value = std::move(result);
        }
    });
    // run() leaves the loop stopped when it is out of work, so without restart() a second task on
    // the same loop would not start.
    loop.restart();
    loop.run();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*value);
}

/// A new client: connect, TLS, upgrade, registration, then one code to `to` until its "relay.delivered".
asio::awaitable<bool> deliverOnce(asio::io_context& loop, asio::ssl::context& tls, std::uint16_t port,
                                  std::string to, unsigned serial) {
    auto device = co_await connectDevice(loop, tls, port);
    const std::string send = R"({"type":"relay.send","id":"flood-)" + std::to_string(serial) + R"(","to":")" +
                             to + R"(","payload":{"qr_code":"4607001234567"}})";
    co_await device->socket->async_write(asio::buffer(send), asio::use_awaitable);
    for (;;) {
        device->buffer.clear();
        co_await device->socket->async_read(device->buffer, asio::use_awaitable);
        const auto frame = beast::buffers_to_string(device->buffer.data());
        // Frames of other types are passed over, so the loop ends with one of the two answers or
        // with an exception from the read.
        if (frameHasType(frame, "relay.delivered")) {
            co_return true;
        }
        if (frameHasType(frame, "relay.error")) {
            co_return false;
        }
    }
}

/// deliverOnce in milliseconds from its start; nullopt if refused, reset or not done within ten seconds.
asio::awaitable<std::optional<double>> registerAndDeliver(asio::io_context& loop, asio::ssl::context& tls,
                                                          std::uint16_t port, std::string to,
                                                          unsigned serial) {
    const auto start = Clock::now();
    asio::steady_timer limit(loop, std::chrono::seconds(10));
    try {
        // The first to succeed ends the wait and the other is cancelled; index 0 is the delivery,
        // 1 the timer. The delivery also ends with false when the relay answers with an error,
        // hence the second test below.
        const auto outcome = co_await (deliverOnce(loop, tls, port, std::move(to), serial) ||
                                       limit.async_wait(asio::use_awaitable));
        if (outcome.index() == 0 && std::get<0>(outcome)) {
            co_return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    } catch (const std::exception&) {
        // refused or reset: counted as a failed client
    }
    co_return std::nullopt;
}

} // namespace

std::vector<StageMemory> runStages(const BenchOptions& options) {
    auto settings = options.relay;
    // Passed only if the binary knows the first of these flags, so a relay without such limits can
    // be measured as well. The one test stands for all three.
    if (relayKnowsFlag(settings.binary, "--max-handshakes")) {
        settings.extraArguments.insert(settings.extraArguments.end(),
                                       {"--max-handshakes", "1000000", "--max-handshakes-per-source",
                                        "1000000", "--first-byte-timeout-ms", "600000"});
    }
    // Ten minutes, so that a stalled handshake is not dropped while the memory is being read.
    settings.extraArguments.insert(settings.extraArguments.end(), {"--handshake-timeout-ms", "600000"});
    const std::pair<Stage, const char*> stages[] = {{Stage::silent, "silent TCP"},
                                                    {Stage::handshakeBegun, "TLS handshake begun"},
                                                    {Stage::tlsDone, "TLS done, no request"}};
    std::vector<StageMemory> results;
    for (const auto& [stage, name] : stages) {
        // Declared in this order so that the connections go first when the iteration ends, then
        // the TLS context they borrow, then the relay.
        BenchRelay relay(settings);
        auto tls = benchTlsContext({relay.caFile().string()});
        {
            // One-time allocations of the relay are not counted per connection.
            StageConnections warmUp(tls.native_handle(), relay.port());
            warmUp.open(stage, 10);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto before = relay.residentBytes();
        StageConnections held(tls.native_handle(), relay.port());
        held.open(stage, options.idleConnections);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto after = relay.residentBytes();
        // Growth from 20,000,000 to 30,000,000 bytes over 1,000 connections gives 10,000 each.
        // Converting before subtracting lets a relay that shrank give a negative figure.
        results.push_back({name, options.idleConnections,
                           (double(after) - double(before)) / double(options.idleConnections)});
    }
    auto idleOptions = options;
    idleOptions.relay = settings;
    const auto idle = runMemory(idleOptions);
    results.push_back({"idle authenticated", idle.connections, idle.bytesPerConnection()});
    return results;
}

FloodResult runFlood(const BenchOptions& options) {
    BenchRelay relay(options.relay);
    auto tls = benchTlsContext({relay.caFile().string()});
    asio::io_context loop(1);
    const auto receiver = runTask(loop, connectDevice(loop, tls, relay.port()));
    unsigned serial = 0;
    (void)runTask(loop, registerAndDeliver(loop, tls, relay.port(), receiver->uid, serial++)); // warm-up

    FloodResult result;
    result.connections = options.floodConnections;
    result.sources = options.floodSources;
    result.residentBefore = relay.residentBytes();
    std::atomic<bool> sampling{true};
    std::atomic<std::size_t> peak{result.residentBefore};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max<std::size_t>(peak, relay.residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<int> flood;
    flood.reserve(options.floodConnections);
    std::atomic<bool> flooding{true};
    std::exception_ptr floodFailure;
    std::thread flooder([&] {
        const auto start = Clock::now();
        try {
            for (unsigned i = 0; i < options.floodConnections; ++i) {
                flood.push_back(
                    connectFrom("127.0.0." + std::to_string(2 + i % options.floodSources), relay.port()));
            }
        } catch (...) {
            floodFailure = std::current_exception();
        }
        result.floodSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.keptOpen = static_cast<unsigned>(std::count_if(flood.begin(), flood.end(), heldOpen));
        // Cleared last, after the count is stored and after a failure as well, or the client loop
        // below would not end.
        flooding = false;
    });
    while (flooding) {
        if (const auto ms =
                runTask(loop, registerAndDeliver(loop, tls, relay.port(), receiver->uid, serial++))) {
            result.registerToDeliveredMs.push_back(*ms);
        } else {
            ++result.failedClients;
            // A client refused at once would otherwise be followed by the next without a pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    flooder.join();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const int fd : flood) {
        close(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    result.residentAfter = relay.residentBytes();
    // Stopped only now, so the peak also covers the time after the close.
    sampling = false;
    sampler.join();
    result.residentPeak = peak;
    // Rethrown only after both threads are joined, since destroying a joinable thread ends the
    // process.
    if (floodFailure) {
        std::rethrow_exception(floodFailure);
    }
    return result;
}
