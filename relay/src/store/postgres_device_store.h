#pragma once

#include "base/relay_log.h"
#include "store/device_store.h"
#include "store/postgres_connection.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quill::relay {

/// The device store shared by the nodes of a cluster: the devices table in PostgreSQL. libpq blocks, so
/// each statement runs on a small pool of threads, one connection each, and its result is posted back to the
/// network thread that awaits it; the network threads never wait for the database.
class PostgresDeviceStore final : public DeviceStore {
public:
    /// Checks the URI and starts the threads; they connect on first use. Throws std::runtime_error for a URI
    /// libpq cannot read.
    PostgresDeviceStore(std::string uri, unsigned connections, RelayLog& log);
    ~PostgresDeviceStore() override;

    boost::asio::awaitable<void> addDevice(DeviceRecord device) override;
    boost::asio::awaitable<std::optional<std::string>> authenticate(TokenHash tokenHash,
                                                                    std::int64_t nowMs) override;
    boost::asio::awaitable<void> markSeen(std::string uid, std::int64_t nowMs) override;
    /// Stops the pool threads once their statements are done; waiting ones fail. The destructor does it too.
    void close() override;
    [[nodiscard]] bool reachable() const override { return m_health.reachable.load(); }

private:
    /// One statement to run on a pool thread; it posts its own completion.
    struct Job {
        virtual ~Job() = default;
        virtual void run(PostgresConnection* connection) = 0; // null: the store is closing
    };

    template <class Result, class Work, class Handler> struct JobFor final : Job {
        JobFor(Work w, Handler h)
            : work(std::move(w))
            , handler(std::move(h)) {}
        void run(PostgresConnection* connection) override {
            std::exception_ptr failure;
            Result result{};
            try {
                if (!connection) {
                    throw std::runtime_error("the relay is stopping");
                }
                result = work(*connection);
            } catch (...) {
                failure = std::current_exception();
            }
            auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::post(executor, [h = std::move(handler), failure, r = std::move(result)]() mutable {
                std::move(h)(failure, std::move(r));
            });
        }
        Work work;
        Handler handler;
    };

    /// Runs work(connection) on a pool thread and resumes the caller with its result (or its exception).
    template <class Result, class Work> boost::asio::awaitable<Result> onPool(Work work) {
        return boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                           void(std::exception_ptr, Result)>(
            [this](auto handler, Work w) {
                enqueue(std::make_unique<JobFor<Result, Work, decltype(handler)>>(std::move(w),
                                                                                  std::move(handler)));
            },
            boost::asio::use_awaitable, std::move(work));
    }

    void enqueue(std::unique_ptr<Job> job);
    void serve();

    std::string m_uri;
    RelayLog& m_log;
    PostgresHealth m_health;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<Job>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace quill::relay
