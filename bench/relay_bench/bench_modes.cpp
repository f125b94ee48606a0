/*
 * Drives relays with many TLS clients and works out rates, latencies, CPU time per message and
 * memory per idle connection. Clients are split over workers with one thread and one event loop
 * each; a worker's state is touched by its own thread while the loops run and by the caller before
 * and after, so it has no locks. A flow run connects the devices, pairs them and spawns
 * coroutines, which start only in runWorkers. Senders queue frames, note the send times and flush,
 * and readAcknowledgement matches each answer with the oldest of those times.
 */
#include "bench_modes.h"

#include "bench_process.h"

#include "bench_connection.h"
#include "bench_wire.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <deque>
#include <sys/resource.h>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

/// One client thread: its own event loop and its share of the connections.
struct Worker {
    asio::io_context loop{1};
    std::vector<std::unique_ptr<BenchDevice>> devices;
    std::vector<double> latenciesUs;
    std::uint64_t delivered = 0;
    std::uint64_t received = 0;
    std::uint64_t errors = 0;
    unsigned nextNode = 0;
};

/// Runs every worker's loop on its own thread until all run out of work.
void runWorkers(std::vector<std::unique_ptr<Worker>>& workers) {
    std::vector<std::thread> threads;
    for (auto& worker : workers) {
        threads.emplace_back([&loop = worker->loop] {
            // A loop is run more than once, and one that ran out of work returns at once from
            // run() unless it is restarted.
            loop.restart();
            loop.run();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

/// Connects `count` devices into the worker, a few at a time, spread over the relays in turn.
asio::awaitable<void> connectDevices(Worker& worker, asio::ssl::context& tls,
                                     std::vector<std::uint16_t> ports, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        // Taken before the wait, as other lanes draw from the same counter meanwhile. With two
        // relays, devices go to 0, 1, 0, 1. They may finish in another order, so each remembers
        // its relay.
        const auto node = worker.nextNode++ % static_cast<unsigned>(ports.size());
        auto device = co_await connectDevice(worker.loop, tls, ports[node]);
        device->node = node;
        worker.devices.push_back(std::move(device));
    }
}

void connectAll(std::vector<std::unique_ptr<Worker>>& workers, asio::ssl::context& tls,
                const std::vector<std::uint16_t>& ports, unsigned perWorker, unsigned parallel) {
    for (auto& worker : workers) {
        for (unsigned lane = 0; lane < parallel; ++lane) {
            // The first lanes take the remainder: 10 devices over 8 lanes gives 2, 2 and then six
            // times 1.
            const unsigned count = perWorker / parallel + (lane < perWorker % parallel ? 1 : 0);
            asio::co_spawn(worker->loop, connectDevices(*worker, tls, ports, count),
                           [](std::exception_ptr failure) {
                               if (failure) {
                                   // Thrown out of run() on a worker's thread, this ends the
                                   // process, so no run is measured with devices missing.
                                   std::rethrow_exception(failure);
                               }
                           });
        }
    }
    runWorkers(workers);
}

/// Appends one "relay.send" frame to the sender's outgoing buffer.
void queueSend(BenchDevice& sender, std::uint64_t id, std::string_view to, std::size_t payloadBytes) {
    sender.scratch.clear();
    appendSendJson(sender.scratch, id, to, payloadBytes);
    appendClientFrame(sender.out, sender.scratch, sender.maskState);
}

/// Reads one acknowledgement (or error) for the oldest message in flight and records it.
asio::awaitable<bool> readAcknowledgement(Worker& worker, BenchDevice& sender,
                                          std::deque<Clock::time_point>& sent, std::uint64_t& expectedId,
                                          Clock::time_point from, Clock::time_point to) {
    const auto frame = co_await readFrame(sender);
    if (!frame) {
        co_return false;
    }
    const auto now = Clock::now();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, expectedId).ptr;
    // Answers must come in the order of sending: the id has to be that of the oldest open message,
    // and any other frame counts as an error.
    const bool delivered = frameHasType(*frame, "relay.delivered") &&
                           frameId(*frame) == std::string_view(digits, std::size_t(end - digits));
    // A delivery counts only if it was sent after the warm-up and answered before the end. With a
    // window from 2 s to 12 s, a message sent at 1.9 s or answered at 12.1 s is neither a delivery
    // nor an error.
    if (!delivered || sent.empty()) {
        ++worker.errors;
    } else if (sent.front() >= from && now <= to) {
        ++worker.delivered;
        worker.latenciesUs.push_back(std::chrono::duration<double, std::micro>(now - sent.front()).count());
    }
    // Message and id advance after an error too, so the next answer is compared with the next
    // message.
    if (!sent.empty()) {
        sent.pop_front();
    }
    ++expectedId;
    co_return true;
}

/// What a windowed sender's reader and writer share.
struct Window {
    // The timer has no expiry of its own and serves as a signal: cancelling it wakes the writer.
    explicit Window(asio::io_context& loop, unsigned size)
        : wakeWriter(loop, Clock::time_point::max())
        , credits(size) {}
    std::deque<Clock::time_point> sent;
    asio::steady_timer wakeWriter;
    // Credits and messages in flight add up to the window size as long as each answer belongs to a
    // message, since it takes one from sent and gives one credit.
    unsigned credits;
    bool writing = true;
};

asio::awaitable<void> writeWindowed(BenchDevice& sender, std::string to, const BenchOptions& options,
                                    std::shared_ptr<Window> window, Clock::time_point until) {
    std::uint64_t nextId = 0;
    while (Clock::now() < until) {
        if (window->credits == 0) {
            // No wake-up is lost: between the test of credits and the wait this coroutine does not
            // give up the thread, so the reader cannot run.
            window->wakeWriter.expires_at(Clock::time_point::max());
            co_await window->wakeWriter.async_wait(noThrow);
            continue;
        }
        // Every message the window allows goes out in one TLS write.
        for (; window->credits > 0; --window->credits) {
            queueSend(sender, nextId++, to, options.payloadBytes);
            window->sent.push_back(Clock::now());
        }
        const bool flushed = co_await flushFrames(sender);
        if (!flushed) {
            break;
        }
    }
    // Set before sent is looked at. If answers are outstanding, the reader ends by itself after
    // the last one; if none are, it may already be waiting in a read that only the cancel ends.
    window->writing = false;
    if (window->sent.empty()) {
        beast::get_lowest_layer(*sender.socket).cancel(); // the reader waits for nothing more
    }
}

asio::awaitable<void> readWindowed(Worker& worker, BenchDevice& sender, std::shared_ptr<Window> window,
                                   Clock::time_point from, Clock::time_point until) {
    std::uint64_t expectedId = 0;
    while ((window->writing || !window->sent.empty()) &&
           co_await readAcknowledgement(worker, sender, window->sent, expectedId, from, until)) {
        // The credit comes before the wake-up, so the writer finds it. With a window of 4,
        // messages 0 to 3 go out together, and the answer to 0 lets message 4 go.
        ++window->credits;
        window->wakeWriter.cancel();
    }
}

asio::awaitable<void> sendWindowed(Worker& worker, BenchDevice& sender, std::string to,
                                   const BenchOptions& options, Clock::time_point from,
                                   Clock::time_point until) {
    auto window = std::make_shared<Window>(worker.loop, options.window);
    co_await (writeWindowed(sender, to, options, window, until) &&
              readWindowed(worker, sender, window, from, until));
}

/// A paced sender: its messages in flight, and whether it still sends.
struct PacedSender {
    BenchDevice* device = nullptr;
    std::string to;
    std::deque<Clock::time_point> sent;
    std::uint64_t nextId = 0;
    bool writing = true;
};

asio::awaitable<void> readPaced(Worker& worker, PacedSender& sender, Clock::time_point from,
                                Clock::time_point until) {
    std::uint64_t expectedId = 0;
    // Unlike the windowed reader this gives no credits: nothing limits the messages in flight, so
    // a slow relay shows as latency.
    while ((sender.writing || !sender.sent.empty()) &&
           co_await readAcknowledgement(worker, *sender.device, sender.sent, expectedId, from, until)) {
    }
}

/// One clock for all of a worker's senders: every millisecond each sender sends what its share of the rate
/// makes due. The latency is measured from each actual send, so the tick does not enter the figures.
asio::awaitable<void> pace(Worker& worker, std::vector<PacedSender>& senders, const BenchOptions& options,
                           Clock::time_point until) {
    const double perSenderPerSecond = options.rate / options.pairs;
    const auto start = Clock::now();
    asio::steady_timer tick(worker.loop);
    for (auto now = start; now < until; now = Clock::now()) {
        const double elapsed = std::chrono::duration<double>(now - start).count();
        for (std::size_t i = 0; i < senders.size(); ++i) {
            auto& sender = senders[i];
            // Senders are spread over one interval, so the load is even rather than in bursts.
            const double offset = double(i) / double(senders.size());
            // due is the total since the start, so a late tick is made up for. At 100 messages a
            // second per sender and four senders, sender 3 has offset 0.75 and its first message
            // is due at 2.5 ms (0.0025 * 100 + 0.75 = 1), that of sender 0 at 10 ms.
            const auto due = static_cast<std::uint64_t>(std::max(0.0, elapsed * perSenderPerSecond + offset));
            for (; sender.nextId < due; ++sender.nextId) {
                queueSend(*sender.device, sender.nextId, sender.to, options.payloadBytes);
                sender.sent.push_back(Clock::now());
            }
            if (!sender.device->out.empty()) {
                co_await flushFrames(*sender.device);
            }
        }
        // Counted from the start of this round, so the time spent sending is part of the
        // millisecond; if that is already over, the wait ends at once.
        tick.expires_at(now + std::chrono::milliseconds(1));
        co_await tick.async_wait(noThrow);
    }
    for (auto& sender : senders) {
        sender.writing = false;
        if (sender.sent.empty()) {
            beast::get_lowest_layer(*sender.device->socket).cancel(); // its reader waits for nothing more
        }
    }
}

asio::awaitable<void> receive(Worker& worker, BenchDevice& receiver) {
    for (;;) {
        // Awaited as a statement: GCC 12 miscompiles a co_await in a loop condition.
        const auto frame = co_await readFrame(receiver);
        if (!frame) {
            co_return;
        }
        // Counted over the whole run with warm-up and drain, while delivered covers the measured
        // window only, so the two totals can differ.
        ++worker.received;
    }
}

void closeAll(Worker& worker) {
    for (auto& device : worker.devices) {
        boost::system::error_code ignored;
        // Closing the TCP socket ends the reads in progress, which is how receivers stop. The
        // devices stay, as suspended coroutines still refer to them. The error is ignored because
        // a socket may be closed already.
        beast::get_lowest_layer(*device->socket).close(ignored);
    }
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    // Rounded down, with no interpolation: 0.5 of five values gives index 2, the third smallest.
    // nth_element leaves the caller's vector in another order, which a second call does not mind.
    const auto index = static_cast<std::size_t>(fraction * double(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + index, values.end());
    return values[index];
}

/// Each worker's pairs: pair p sends from relay p mod N to the next relay (on one relay, to itself).
std::vector<std::vector<std::pair<BenchDevice*, BenchDevice*>>>
pairUp(std::vector<std::unique_ptr<Worker>>& workers, unsigned pairsPerWorker, unsigned nodes) {
    std::vector<std::vector<std::pair<BenchDevice*, BenchDevice*>>> pairs;
    for (auto& worker : workers) {
        std::vector<std::vector<BenchDevice*>> byNode(nodes);
        for (auto& device : worker->devices) {
            byNode[device->node].push_back(device.get());
        }
        const auto take = [&](unsigned node) {
            // Two pairs over three relays need relay 1 twice, as receiver of pair 0 and sender of
            // pair 1, but four devices connected in turn put only one there, so this throws.
            if (byNode[node].empty()) {
                throw std::runtime_error("pairs do not divide evenly over the relays");
            }
            auto* device = byNode[node].back();
            byNode[node].pop_back();
            return device;
        };
        auto& own = pairs.emplace_back();
        for (unsigned pair = 0; pair < pairsPerWorker; ++pair) {
            // With two relays, pair 0 sends from 0 to 1 and pair 1 from 1 to 0. The worker still
            // owns the devices, so its list must outlive the pairs.
            auto* sender = take(pair % nodes);
            own.emplace_back(sender, take((pair + 1) % nodes));
        }
    }
    return pairs;
}

FlowResult runFlow(const BenchOptions& options, bool paced) {
    BenchRelays relays({options.relay, options.nodes, options.cluster, options.redisServer});
    auto tls = benchTlsContext(relays.caFiles());
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned i = 0; i < options.clientThreads; ++i) {
        workers.push_back(std::make_unique<Worker>());
    }
    const unsigned pairsPerWorker = options.pairs / options.clientThreads;
    connectAll(workers, tls, relays.ports(), 2 * pairsPerWorker, 8);
    const auto pairs = pairUp(workers, pairsPerWorker, options.nodes);

    // Set only once all devices are connected, so connecting does not use up the warm-up.
    const auto from = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(options.warmupSeconds));
    const auto until = from + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(options.durationSeconds));
    std::deque<std::vector<PacedSender>> pacedByWorker; // stable addresses for the coroutines
    // CPU time is read at the edges of the measured window only, so set-up and drain are not counted.
    double relayCpu = 0;
    double redisCpu = 0;
    double clientCpu = 0;
    std::thread sampler([&] {
        std::this_thread::sleep_until(from);
        const double relayAtStart = relays.relayCpuSeconds();
        const double redisAtStart = relays.redisCpuSeconds();
        const double clientAtStart = processCpuSeconds();
        std::this_thread::sleep_until(until);
        relayCpu = relays.relayCpuSeconds() - relayAtStart;
        redisCpu = relays.redisCpuSeconds() - redisAtStart;
        clientCpu = processCpuSeconds() - clientAtStart;
    });
    for (std::size_t workerIndex = 0; workerIndex < workers.size(); ++workerIndex) {
        auto& worker = workers[workerIndex];
        // Should an acknowledgement never come, the run still ends.
        auto watchdog = std::make_shared<asio::steady_timer>(worker->loop, until + std::chrono::seconds(15));
        watchdog->async_wait([&worker = *worker](boost::system::error_code error) {
            if (!error) {
                closeAll(worker);
            }
        });
        // Counts what must finish before the sockets close: one sender per pair, or when paced one
        // reader per pair plus pace itself. With 4 pairs that is 4 or 5. The receivers are left
        // out, since it is the close that ends them.
        auto remaining = std::make_shared<unsigned>(pairsPerWorker + (paced ? 1 : 0));
        const auto finished = [&worker = *worker, remaining, watchdog](std::exception_ptr) {
            if (--*remaining == 0) {
                // A pending timer would keep the loop running until 15 seconds after the end.
                watchdog->cancel();
                closeAll(worker); // ends the receivers
            }
        };
        auto& pacedSenders = pacedByWorker.emplace_back(paced ? pairsPerWorker : 0);
        for (unsigned pair = 0; pair < pairsPerWorker; ++pair) {
            auto& sender = *pairs[workerIndex][pair].first;
            auto& receiver = *pairs[workerIndex][pair].second;
            asio::co_spawn(worker->loop, receive(*worker, receiver), asio::detached);
            if (paced) {
                pacedSenders[pair].device = &sender;
                pacedSenders[pair].to = receiver.uid;
                asio::co_spawn(worker->loop, readPaced(*worker, pacedSenders[pair], from, until), finished);
            } else {
                asio::co_spawn(worker->loop,
                               sendWindowed(*worker, sender, receiver.uid, options, from, until), finished);
            }
        }
        if (paced) {
            asio::co_spawn(worker->loop, pace(*worker, pacedSenders, options, until), finished);
        }
    }
    runWorkers(workers);
    sampler.join();

    FlowResult result;
    std::vector<double> latencies;
    for (auto& worker : workers) {
        result.delivered += worker->delivered;
        result.received += worker->received;
        result.errors += worker->errors;
        latencies.insert(latencies.end(), worker->latenciesUs.begin(), worker->latenciesUs.end());
    }
    // With nothing delivered the per-message figures keep their defaults and nothing is divided by
    // zero. Otherwise 2 s of CPU for 1,000,000 messages is 2 microseconds each.
    if (result.delivered > 0) {
        result.relayCpuUsPerMessage = relayCpu * 1e6 / double(result.delivered);
        result.redisCpuUsPerMessage = redisCpu * 1e6 / double(result.delivered);
        result.clientCpuUsPerMessage = clientCpu * 1e6 / double(result.delivered);
    }
    result.offeredPerSecond = paced ? options.rate : 0;
    result.deliveredPerSecond = double(result.delivered) / options.durationSeconds;
    result.p50Ms = percentile(latencies, 0.50) / 1000;
    result.p99Ms = percentile(latencies, 0.99) / 1000;
    return result;
}

} // namespace

FlowResult runThroughput(const BenchOptions& options) {
    return runFlow(options, false);
}

// The clock sets the rate, not the answers, so the pace aimed at does not fall when the relay is
// slow to answer.
FlowResult runLatency(const BenchOptions& options) {
    return runFlow(options, true);
}

MemoryResult runMemory(const BenchOptions& options) {
    BenchRelay relay(options.relay);
    auto tls = benchTlsContext({relay.caFile().string()});
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned i = 0; i < options.clientThreads; ++i) {
        workers.push_back(std::make_unique<Worker>());
    }
    // A few connections first, so one-time allocations of the relay are not counted per connection.
    connectAll(workers, tls, {relay.port()}, 10, 2);
    for (auto& worker : workers) {
        closeAll(*worker);
        worker->devices.clear();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    MemoryResult result;
    result.pid = relay.measuredPid();
    result.process = processName(result.pid);
    result.residentBefore = relay.residentBytes();
    const unsigned perWorker = options.idleConnections / options.clientThreads;
    connectAll(workers, tls, {relay.port()}, perWorker, 16);
    // The product, not the option, as the division drops a remainder: 1,000 over 3 threads makes
    // 999 connections.
    result.connections = perWorker * options.clientThreads;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    result.residentAfter = relay.residentBytes();
    for (auto& worker : workers) {
        closeAll(*worker);
    }
    return result;
}
