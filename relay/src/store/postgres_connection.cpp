/*
 * Runs SQL over one libpq connection that is opened when a statement first needs it. run packs the
 * parameters and asks connection() for a usable link, which returns the open one, refuses while a
 * pause is running, or connects and makes the schema. Failures that make the database unreachable
 * go through fail, which flips the health flag shared with the other connections; a statement the
 * server merely refuses leaves both link and flag alone. The object has no lock of its own, so it
 * must stay with one thread.
 */
#include "store/postgres_connection.h"

#include <libpq-fe.h>
#include <stdexcept>
#include <vector>

namespace quill::relay {

namespace {

// The pause doubles with each failed connect: 200, 400, 800, 1600, 3200, then 5000 ms, where it
// stays until a connect succeeds.
constexpr auto firstPause = std::chrono::milliseconds(200);
constexpr auto longestPause = std::chrono::milliseconds(5000);

// Several nodes may start at once: the advisory lock lets one of them create the table.
constexpr const char* schema = "BEGIN;"
                               "SELECT pg_advisory_xact_lock(7321450186);"
                               "CREATE TABLE IF NOT EXISTS devices ("
                               " uid TEXT PRIMARY KEY NOT NULL,"
                               " token_hash BYTEA NOT NULL UNIQUE,"
                               " created_at_ms BIGINT NOT NULL,"
                               " last_seen_at_ms BIGINT NOT NULL);"
                               "COMMIT;";

/// libpq's text for a failure, on one line.
std::string errorText(const char* text) {
    // libpq ends its messages with a newline and may use several lines: "a\nb\n" becomes "a b".
    std::string line = text ? text : "unknown error";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    for (auto& c : line) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return line;
}

} // namespace

void PostgresResultDeleter::operator()(pg_result* result) const {
    PQclear(result);
}

void PostgresConnection::checkUri(const std::string& uri) {
    // PQconninfoParse also accepts "key=value" strings, so the scheme has to be checked
    // separately.
    if (!uri.starts_with("postgresql://") && !uri.starts_with("postgres://")) {
        throw std::runtime_error("--store must be a postgresql:// URI");
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (!options) {
        // libpq's message names the part it could not read, never the password.
        const auto reason = errorText(error);
        PQfreemem(error);
        throw std::runtime_error("--store: " + reason);
    }
    PQconninfoFree(options);
}

PostgresConnection::PostgresConnection(std::string uri, RelayLog& log, PostgresHealth& health)
    : m_uri(std::move(uri))
    , m_log(log)
    , m_health(health)
    , m_pause(firstPause) {}

PostgresConnection::~PostgresConnection() {
    drop();
}

// PQfinish accepts null, so this may be called with no connection open. It also frees the text
// behind PQerrorMessage, which is why callers copy the reason first.
void PostgresConnection::drop() {
    PQfinish(m_connection);
    m_connection = nullptr;
}

void PostgresConnection::fail(const std::string& what) {
    // exchange returns the old value, so of several connections failing together just the one that
    // turns true into false writes the log entry.
    if (m_health.reachable.exchange(false)) {
        m_log.error("store_unavailable", {{"reason", what}});
    }
    throw std::runtime_error(what);
}

pg_conn* PostgresConnection::connection() {
    if (m_connection && PQstatus(m_connection) == CONNECTION_OK) {
        return m_connection;
    }
    drop();
    const auto now = std::chrono::steady_clock::now();
    // A plain throw instead of fail: the failure that set m_retryAt has already been reported.
    if (now < m_retryAt) {
        throw std::runtime_error("the database is unreachable; retrying shortly");
    }
    // Ours first, then the operator's URI (expanded from dbname), which may override any of them.
    const char* keys[] = {"connect_timeout",  "keepalives",
                          "keepalives_idle",  "keepalives_interval",
                          "keepalives_count", "tcp_user_timeout",
                          "application_name", "options",
                          "dbname",           nullptr};
    // Paired by position with keys, both ending in null. An idle link to a dead server is noticed
    // after about 10 + 3 * 5 = 25 seconds of keep-alives; tcp_user_timeout and statement_timeout
    // are in milliseconds, so 10 seconds each.
    const char* values[] = {"5",           "1",     "10",          "5",
                            "3",           "10000", "quill_relay", "-c statement_timeout=10000",
                            m_uri.c_str(), nullptr};
    // The final 1 makes libpq expand the URI given as dbname; without it the whole URI would be
    // taken for a database name.
    m_connection = PQconnectdbParams(keys, values, 1);
    if (!m_connection || PQstatus(m_connection) != CONNECTION_OK) {
        const auto reason = errorText(m_connection ? PQerrorMessage(m_connection) : "out of memory");
        drop();
        m_retryAt = now + m_pause;
        m_pause = std::min(m_pause * 2, std::chrono::milliseconds(longestPause));
        fail("cannot connect to the database: " + reason);
    }
    // The server's notices ("relation already exists, skipping") would go to standard error, into the log.
    PQsetNoticeProcessor(
        m_connection, [](void*, const char*) {}, nullptr);
    const PostgresResult made(PQexec(m_connection, schema));
    // PQexec stops at the first command that fails and returns that error, so this one status
    // covers the whole transaction. Dropping the connection also ends a transaction left open by
    // the failure.
    if (PQresultStatus(made.get()) != PGRES_COMMAND_OK) {
        const auto reason = errorText(PQerrorMessage(m_connection));
        drop();
        m_retryAt = now + m_pause;
        fail("cannot create the devices table: " + reason);
    }
    // Reset once the schema exists too, so the next outage starts again from the short pause.
    m_pause = firstPause;
    if (!m_health.reachable.exchange(true)) {
        m_log.info("store_available");
    }
    return m_connection;
}

PostgresResult PostgresConnection::run(const char* sql, std::initializer_list<PostgresParameter> parameters) {
    // Text values go to libpq as C strings, so each is copied with its terminating zero.
    std::vector<std::string> texts;
    // Needed for correctness: short strings keep their characters inside the object, so a
    // reallocation would move them and leave the pointers in values dangling. The reserve covers
    // every parameter, so none happens.
    texts.reserve(parameters.size());
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const auto& parameter : parameters) {
        if (parameter.binary) {
            values.push_back(parameter.value.data());
        } else {
            values.push_back(texts.emplace_back(parameter.value).c_str());
        }
        // libpq uses the length for binary values and ignores it for text, which ends at its zero.
        lengths.push_back(static_cast<int>(parameter.value.size()));
        formats.push_back(parameter.binary ? 1 : 0);
    }
    for (int attempt = 0;; ++attempt) {
        auto* connection = this->connection();
        PostgresResult result(PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr,
                                           values.data(), lengths.data(), formats.data(), 0));
        const auto status = PQresultStatus(result.get());
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            return result;
        }
        const auto reason = errorText(PQerrorMessage(connection));
        // The link still works, so the statement itself was at fault and repeating it would fail
        // the same way.
        if (PQstatus(connection) != CONNECTION_BAD) {
            throw std::runtime_error("database statement failed: " + reason); // the server refused it
        }
        drop();
        // The first loss goes round the loop and reconnects at once. A second one starts the
        // pause, so the statements after it fail fast.
        if (attempt > 0) {
            m_retryAt = std::chrono::steady_clock::now() + m_pause;
            fail("lost the database: " + reason);
        }
        // A connection the server closed (a restart, say) is noticed only on use: once more on a new one.
    }
}

} // namespace quill::relay
