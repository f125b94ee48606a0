#pragma once

#include "base/relay_log.h"

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

struct pg_conn;
struct pg_result;

namespace quill::relay {

/// A parameter of a query: text, or bytes sent in binary form (bytea).
struct PostgresParameter {
    std::string_view value;
    bool binary = false;
};

/// Owns a PGresult.
struct PostgresResultDeleter {
    void operator()(pg_result* result) const;
};
using PostgresResult = std::unique_ptr<pg_result, PostgresResultDeleter>;

/// What the connections of one store share: whether PostgreSQL is reachable, so that losing and regaining
/// it is logged once, not once per connection.
struct PostgresHealth {
    std::atomic<bool> reachable{true};
};

/// One blocking libpq connection, used by one worker thread of the store. It connects on first use, makes
/// the schema, and after a failure connects again, but not before a growing pause has passed: until then a
/// query fails at once instead of waiting for a server that is down.
class PostgresConnection {
public:
    /// uri is the operator's postgresql:// URI; the defaults set here (time limits, keep-alives) come first,
    /// so the URI may override them.
    PostgresConnection(std::string uri, RelayLog& log, PostgresHealth& health);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    /// Runs one parameterised statement; throws std::runtime_error on failure. A connection found broken is
    /// replaced and the statement tried once more.
    PostgresResult run(const char* sql, std::initializer_list<PostgresParameter> parameters);

    /// Checks that the URI can be read by libpq; throws std::runtime_error naming the problem.
    static void checkUri(const std::string& uri);

private:
    pg_conn* connection();
    void drop();
    [[noreturn]] void fail(const std::string& what);

    std::string m_uri;
    RelayLog& m_log;
    PostgresHealth& m_health;
    pg_conn* m_connection = nullptr;
    std::chrono::steady_clock::time_point m_retryAt{};
    std::chrono::milliseconds m_pause;
};

} // namespace quill::relay
