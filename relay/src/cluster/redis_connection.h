#pragma once

#include "base/relay_log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct redisAsyncContext;
struct redisReply;

namespace quill::relay {

/// Where the cluster's Redis is, read from a redis:// URL.
struct RedisEndpoint {
    std::string host;
    std::uint16_t port = 6379;
    std::string user;     // empty: AUTH with the password alone
    std::string password; // empty: no AUTH
    int database = 0;
};

/// Reads redis://[[user]:password@]host[:port][/database]. Without a password in the URL, the environment
/// variable QUILL_RELAY_REDIS_PASSWORD is used, so the password need not show in the process list.
/// Throws std::runtime_error naming the problem (never the password).
[[nodiscard]] RedisEndpoint parseRedisUrl(std::string_view url);

/// One hiredis connection driven by an Asio event loop: it connects (resolving the host without blocking),
/// authenticates, selects the database and, once lost, connects again with a growing pause. Everything runs
/// on that loop; no method may be called from another thread.
class RedisConnection {
public:
    /// The answer to one command; null when there is none (not connected, or the connection was lost).
    using Reply = std::function<void(const redisReply*)>;
    using Message = std::function<void(std::string_view channel, std::string_view message)>;

    RedisConnection(boost::asio::io_context& loop, RedisEndpoint endpoint, RelayLog& log, std::string name);
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    /// Runs each time the connection is (again) ready: authenticated, and subscribed for a subscriber.
    void onReady(std::function<void()> handler) { m_onReady = std::move(handler); }
    /// Runs each time a ready connection is lost, with the reason.
    void onLost(std::function<void(const std::string&)> handler) { m_onLost = std::move(handler); }
    /// Makes this a subscriber: after each connection it subscribes to these channels and passes on what
    /// is published to them. It then takes no commands.
    void subscribeTo(std::vector<std::string> channels, Message handler);

    /// Starts connecting.
    void start();
    /// Drops the connection for good; what is still due is answered with null.
    void stop();
    [[nodiscard]] bool ready() const { return m_ready; }

    /// Sends a command of at most 8 arguments; reply runs exactly once, later, never inside this call.
    void command(std::initializer_list<std::string_view> arguments, Reply reply);
    /// Bytes to leave free at the front of a buffer for publish().
    static constexpr std::size_t publishRoom = 128;
    /// PUBLISH channel message, where buffer holds publishRoom bytes of room and then the message: the
    /// command's framing is written around the message in place, so the message is copied only into
    /// hiredis's own buffer. buffer holds the same again when this returns. reply as for command().
    void publish(std::string_view channel, std::string& buffer, Reply reply);

    /// Writes the commands queued so far now rather than on the next turn of the loop.
    void flush();

    /// Drops the connection as if it were lost and connects again after the pause.
    void reset(const std::string& reason);

private:
    struct Watch;

    void connect();
    void open(const boost::asio::ip::tcp::endpoint& endpoint);
    void handshake();
    void send(std::initializer_list<std::string_view> arguments, Reply reply);
    void becomeReady();
    void fail(const std::string& reason);
    void dispatch(const redisReply& reply);

    static void connected(const redisAsyncContext* context, int status);
    static void disconnected(const redisAsyncContext* context, int status);
    static void replied(redisAsyncContext* context, void* reply, void* callback);
    static void published(redisAsyncContext* context, void* reply, void* unused);

    boost::asio::io_context& m_loop;
    RedisEndpoint m_endpoint;
    RelayLog& m_log;
    std::string m_name;
    boost::asio::ip::tcp::resolver m_resolver;
    boost::asio::steady_timer m_timer; // the connection's time limit, or the pause before the next one
    redisAsyncContext* m_context = nullptr;
    std::uint64_t m_attempt = 0;
    std::chrono::milliseconds m_pause;
    bool m_ready = false;
    bool m_reportedDown = false;
    bool m_stopping = false;
    std::vector<std::string> m_channels;
    std::size_t m_subscribed = 0;
    Message m_onMessage;
    std::function<void()> m_onReady;
    std::function<void(const std::string&)> m_onLost;
};

} // namespace quill::relay
