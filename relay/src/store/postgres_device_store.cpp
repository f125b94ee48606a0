/*
 * Turns awaitable store operations into jobs for a pool of threads. Each operation packs its SQL
 * into a lambda, onPool wraps it with the caller's completion handler, and enqueue puts it in
 * m_jobs; a thread in serve takes it out, runs it on its own connection and posts the outcome back
 * to the caller's executor. m_mutex guards the queue and m_stopping, and is not held while a
 * statement runs. A job that cannot be served is run with a null connection, so its caller still
 * resumes, with an exception.
 */
#include "store/postgres_device_store.h"

#include <libpq-fe.h>
#include <stdexcept>

namespace quill::relay {

namespace {

// Statements waiting beyond this many mean the database has stalled: refuse rather than pile up.
constexpr std::size_t maxWaitingJobs = 10'000;

// A view into the hash, not a copy: the hash must outlive the statement that uses it.
std::string_view bytesOf(const TokenHash& hash) {
    return {reinterpret_cast<const char*>(hash.data()), hash.size()};
}

} // namespace

PostgresDeviceStore::PostgresDeviceStore(std::string uri, unsigned connections, RelayLog& log)
    : m_uri(std::move(uri))
    , m_log(log) {
    // Comes before any thread exists, since a throw with joinable threads in m_threads would end
    // the process.
    PostgresConnection::checkUri(m_uri);
    // A count of 0 still gives one thread; otherwise jobs would wait forever.
    for (unsigned i = 0; i < std::max(connections, 1u); ++i) {
        m_threads.emplace_back([this] { serve(); });
    }
}

PostgresDeviceStore::~PostgresDeviceStore() {
    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex, so a thread between testing the condition and going to sleep cannot
        // miss the wake-up.
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) {
        thread.join();
    }
    // The threads are joined, so the queue needs no lock here. Jobs still waiting are failed, not
    // executed.
    for (auto& job : m_jobs) {
        job->run(nullptr);
    }
}

void PostgresDeviceStore::enqueue(std::unique_ptr<Job> job) {
    {
        const std::lock_guard lock(m_mutex);
        // With 9,999 waiting a job is still taken, with 10,000 it is refused. Jobs already running
        // are not counted.
        if (!m_stopping && m_jobs.size() < maxWaitingJobs) {
            m_jobs.push_back(std::move(job));
            job = nullptr;
        }
    }
    // Still set just when the job was refused; it is completed outside the lock.
    if (job) {
        job->run(nullptr);
        return;
    }
    m_wake.notify_one();
}

void PostgresDeviceStore::serve() {
    PostgresConnection connection(m_uri, m_log, m_health);
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Tested before the queue, so a stopping thread leaves waiting jobs to be failed.
            if (m_stopping) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job->run(&connection);
    }
}

boost::asio::awaitable<void> PostgresDeviceStore::addDevice(DeviceRecord device) {
    // Named: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    auto work = [device = std::move(device)](PostgresConnection& connection) {
        // Parameters are views, so these strings must live until run returns.
        const auto created = std::to_string(device.createdAtMs);
        const auto seen = std::to_string(device.lastSeenAtMs);
        connection.run("INSERT INTO devices (uid, token_hash, created_at_ms, last_seen_at_ms) "
                       "VALUES ($1, $2, $3, $4)",
                       {{device.uid}, {bytesOf(device.tokenHash), true}, {created}, {seen}});
        // The completion carries a value, so operations without a result return a dummy bool.
        return true;
    };
    co_await onPool<bool>(std::move(work));
}

boost::asio::awaitable<std::optional<std::string>> PostgresDeviceStore::authenticate(TokenHash tokenHash,
                                                                                     std::int64_t nowMs) {
    auto work = [tokenHash, nowMs](PostgresConnection& connection) {
        const auto now = std::to_string(nowMs);
        // Lookup and time stamp are one statement, so no other change can come between them.
        // token_hash is unique, so at most one row returns.
        const auto result =
            connection.run("UPDATE devices SET last_seen_at_ms = $2 WHERE token_hash = $1 RETURNING uid",
                           {{bytesOf(tokenHash), true}, {now}});
        if (PQntuples(result.get()) == 0) {
            return std::optional<std::string>();
        }
        // Copied out with its length, because the text belongs to result and goes with it.
        return std::optional<std::string>(std::string(
            PQgetvalue(result.get(), 0, 0), static_cast<std::size_t>(PQgetlength(result.get(), 0, 0))));
    };
    co_return co_await onPool<std::optional<std::string>>(std::move(work));
}

boost::asio::awaitable<void> PostgresDeviceStore::markSeen(std::string uid, std::int64_t nowMs) {
    auto work = [uid = std::move(uid), nowMs](PostgresConnection& connection) {
        const auto now = std::to_string(nowMs);
        connection.run("UPDATE devices SET last_seen_at_ms = $1 WHERE uid = $2", {{now}, {uid}});
        return true;
    };
    co_await onPool<bool>(std::move(work));
}

} // namespace quill::relay
