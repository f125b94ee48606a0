/*
 * Keeps one Redis connection going on an Asio loop, either to send commands or to receive
 * published messages. start() leads to connect(), which resolves the host; open() creates the
 * hiredis context and ties it to the loop, and handshake() queues the login and a last command
 * whose answer leads to becomeReady(). Errors on the way and later losses meet in fail(), which
 * drops the context and sets the timer for the next connect(). m_attempt ties waiting handlers to
 * the attempt that started them, so late ones do nothing.
 */
#include "cluster/redis_connection.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <cstdlib>
#include <hiredis/async.h>
#include <stdexcept>
#include <sys/ioctl.h>

namespace quill::relay {

namespace asio = boost::asio;

namespace {

// Covers the whole way to ready: resolving, connecting and the handshake share this one limit,
// which becomeReady() cancels.
constexpr auto connectTimeLimit = std::chrono::seconds(5);
constexpr auto firstPause = std::chrono::milliseconds(100);
// Failures in a row wait 100, 200, 400, 800, 1600, 3200 and then 5000 ms each time, until a
// connection becomes ready.
constexpr auto longestPause = std::chrono::milliseconds(5000);
constexpr std::size_t maxArguments = 8;
constexpr int maxReadsPerWake = 64; // 1 MiB, then other work gets its turn

// The view points into the reply, which hiredis owns, so it must not be kept after the callback
// returns.
std::string_view text(const redisReply& reply) {
    return std::string_view(reply.str, reply.len);
}

} // namespace

RedisEndpoint parseRedisUrl(std::string_view url) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        throw std::runtime_error("--cluster is not a URL (expected redis://host:port)");
    }
    // Tested before the general scheme check, so that a TLS URL gets its own explanation rather
    // than the format hint.
    if (parsed->scheme() == "rediss") {
        throw std::runtime_error(
            "--cluster: this build's Redis client has no TLS; reach Redis over a private "
            "network or a local tunnel with redis://");
    }
    if (parsed->scheme() != "redis" || !parsed->has_authority() || parsed->host_address().empty()) {
        throw std::runtime_error("--cluster must be redis://[user:password@]host[:port][/database]");
    }
    RedisEndpoint endpoint;
    endpoint.host = parsed->host_address();
    if (parsed->has_port()) {
        const std::string_view digits = parsed->port();
        unsigned port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // The number is parsed as unsigned, so 70000 reaches the range check instead of wrapping
        // round in 16 bits.
        if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
            throw std::runtime_error("--cluster has a bad port");
        }
        endpoint.port = static_cast<std::uint16_t>(port);
    }
    endpoint.user = parsed->user();
    if (parsed->has_password()) {
        // A password in the URL wins even if it is empty: the environment is then not consulted,
        // and handshake() sends no AUTH.
        endpoint.password = parsed->password();
    } else if (const char* password = std::getenv("QUILL_RELAY_REDIS_PASSWORD"); password && *password) {
        endpoint.password = password;
    }
    std::string_view path = parsed->encoded_path();
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    if (!path.empty()) {
        // "/3" selects database 3; "/3/x" is refused because parsing stops before the end. With no
        // path, or just "/", the database stays 0.
        const auto [end, error] = std::from_chars(path.data(), path.data() + path.size(), endpoint.database);
        if (error != std::errc() || end != path.data() + path.size() || endpoint.database < 0) {
            throw std::runtime_error("--cluster: the path must be a database number, like redis://host/0");
        }
    }
    return endpoint;
}

/// Lets hiredis wait for its socket on the Asio loop: its read and write interest becomes async_wait calls
/// on a descriptor that does not own the socket (hiredis closes it). Outlives the context while a wait is
/// under way; once hiredis cleans up, it touches nothing of hiredis again.
struct RedisConnection::Watch : std::enable_shared_from_this<Watch> {
    Watch(asio::io_context& loop, redisAsyncContext* c)
        : descriptor(loop, c->c.fd)
        , context(c) {}

    asio::posix::stream_descriptor descriptor;
    redisAsyncContext* context;
    // Points to the watch itself, so it lives as long as hiredis holds the raw pointer in ev.data.
    // The cleanup callback breaks this cycle.
    std::shared_ptr<Watch> keptByHiredis;
    bool wantRead = false;
    bool wantWrite = false;
    // Whether an async_wait is under way. This is kept apart from the want flags because hiredis
    // can drop and renew its interest during a wait, which must not start a second one.
    bool reading = false;
    bool writing = false;

    void armRead() {
        if (reading || !wantRead || !context) {
            return;
        }
        reading = true;
        // The first pass reads without asking bytesWaiting(): a socket closed by the peer is
        // readable with 0 bytes waiting, and only a read lets hiredis notice. Each pass checks
        // context again because the one before may have freed it.
        descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                              [self = shared_from_this()](boost::system::error_code error) {
                                  self->reading = false;
                                  // hiredis reads 16 KiB per call: while more has arrived, read on at
                                  // once rather than wait for the loop to report it again.
                                  for (int i = 0; i < maxReadsPerWake && !error && self->context &&
                                                  self->wantRead && (i == 0 || self->bytesWaiting() > 0);
                                       ++i) {
                                      redisAsyncHandleRead(self->context); // may free the context
                                  }
                                  self->armRead();
                              });
    }

    [[nodiscard]] int bytesWaiting() {
        int bytes = 0;
        // A failed ioctl counts as nothing waiting. That only ends the loop early; bytes still
        // there complete the next wait.
        return ioctl(descriptor.native_handle(), FIONREAD, &bytes) == 0 ? bytes : 0;
    }

    void armWrite() {
        if (writing || !wantWrite || !context) {
            return;
        }
        writing = true;
        descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                              [self = shared_from_this()](boost::system::error_code error) {
                                  self->writing = false;
                                  // hiredis may have withdrawn its interest or cleaned up while
                                  // the wait was under way. The write can free the context too,
                                  // which armWrite() checks before waiting again.
                                  if (!error && self->context && self->wantWrite) {
                                      redisAsyncHandleWrite(self->context);
                                      self->armWrite();
                                  }
                              });
    }

    static Watch& of(void* data) { return *static_cast<Watch*>(data); }

    static void attach(asio::io_context& loop, redisAsyncContext* context) {
        auto watch = std::make_shared<Watch>(loop, context);
        watch->keptByHiredis = watch;
        // The hooks get this raw pointer back as data; keptByHiredis, set just before, is what
        // keeps it valid.
        context->ev.data = watch.get();
        context->ev.addRead = [](void* data) {
            of(data).wantRead = true;
            of(data).armRead();
        };
        context->ev.delRead = [](void* data) { of(data).wantRead = false; };
        context->ev.addWrite = [](void* data) {
            of(data).wantWrite = true;
            of(data).armWrite();
        };
        context->ev.delWrite = [](void* data) { of(data).wantWrite = false; };
        context->ev.cleanup = [](void* data) {
            auto& watch = of(data);
            // Cleared first, so that a wait handler that still runs later finds no context and
            // leaves hiredis alone.
            watch.context = nullptr;
            watch.wantRead = watch.wantWrite = false;
            boost::system::error_code ignored;
            watch.descriptor.cancel(ignored);
            (void)watch.descriptor.release();                 // hiredis closes the socket itself
            const auto last = std::move(watch.keptByHiredis); // may end the watch: nothing follows
        };
    }
};

RedisConnection::RedisConnection(asio::io_context& loop, RedisEndpoint endpoint, RelayLog& log,
                                 std::string name)
    : m_loop(loop)
    , m_endpoint(std::move(endpoint))
    , m_log(log)
    , m_name(std::move(name))
    , m_resolver(loop)
    , m_timer(loop)
    , m_pause(firstPause) {}

RedisConnection::~RedisConnection() {
    stop();
}

void RedisConnection::stop() {
    // Set before the context is freed: freeing it runs the outstanding callbacks with null, and a
    // fail() from one of them must not schedule another connection.
    m_stopping = true;
    m_ready = false;
    m_timer.cancel();
    m_resolver.cancel();
    if (auto* context = std::exchange(m_context, nullptr)) {
        redisAsyncFree(context);
    }
}

// To be called before start(): handshake() decides by m_channels whether to subscribe or to send
// PING.
void RedisConnection::subscribeTo(std::vector<std::string> channels, Message handler) {
    m_channels = std::move(channels);
    m_onMessage = std::move(handler);
}

void RedisConnection::start() {
    connect();
}

void RedisConnection::connect() {
    const auto attempt = ++m_attempt;
    m_timer.expires_after(connectTimeLimit);
    m_timer.async_wait([this, attempt](boost::system::error_code error) {
        // Cancelling a timer cannot call back a handler that is already queued, so the handler
        // also checks that its attempt is current and not yet ready.
        if (!error && attempt == m_attempt && !m_ready) {
            fail("no answer within " + std::to_string(connectTimeLimit.count()) + " s");
        }
    });
    m_resolver.async_resolve(m_endpoint.host, std::to_string(m_endpoint.port),
                             [this, attempt](boost::system::error_code error,
                                             const asio::ip::tcp::resolver::results_type& results) {
                                 if (attempt != m_attempt || m_stopping) {
                                     return;
                                 }
                                 if (error || results.empty()) {
                                     fail("cannot resolve " + m_endpoint.host + ": " + error.message());
                                     return;
                                 }
                                 // Only the first address is tried. The next attempt resolves the
                                 // name again and may get another one.
                                 open(results.begin()->endpoint());
                             });
}

void RedisConnection::open(const asio::ip::tcp::endpoint& endpoint) {
    // hiredis gets a numeric address, so it has no name to look up and does not block the loop.
    auto* context = redisAsyncConnect(endpoint.address().to_string().c_str(), endpoint.port());
    if (!context || context->err) {
        const std::string reason = context && context->errstr ? context->errstr : "out of memory";
        // m_context does not hold this context yet, so fail() would not free it.
        if (context) {
            redisAsyncFree(context);
        }
        fail(reason);
        return;
    }
    context->data = this;
    // Must come before the connect callback is set, because setting it makes hiredis ask for a
    // write event through ev.addWrite.
    Watch::attach(m_loop, context);
    redisAsyncSetConnectCallback(context, &RedisConnection::connected);
    redisAsyncSetDisconnectCallback(context, &RedisConnection::disconnected);
    m_context = context;
    handshake();
}

void RedisConnection::handshake() {
    // The commands queue until the socket connects; their answers decide whether this connection is ready.
    const auto attempt = m_attempt;
    // Builds the answer handler for one handshake step. If AUTH is refused in attempt 3, fail()
    // raises m_attempt to 4, and the handlers of SELECT and PING, which still hold 3, return
    // without failing a second time.
    const auto check = [this, attempt](const char* what) {
        return [this, attempt, what](const redisReply* reply) {
            if (attempt != m_attempt) {
                return;
            }
            if (!reply) {
                fail(std::string("connection lost during ") + what);
            } else if (reply->type == REDIS_REPLY_ERROR) {
                fail(std::string(what) + " refused: " + std::string(text(*reply)));
            }
        };
    };
    if (!m_endpoint.password.empty()) {
        if (m_endpoint.user.empty()) {
            send({"AUTH", m_endpoint.password}, check("AUTH"));
        } else {
            send({"AUTH", m_endpoint.user, m_endpoint.password}, check("AUTH"));
        }
    }
    if (m_endpoint.database != 0) {
        send({"SELECT", std::to_string(m_endpoint.database)}, check("SELECT"));
    }
    if (m_channels.empty()) {
        // Redis answers in order, so by the time PING is answered the answers to AUTH and SELECT
        // have been checked. checked() may call fail(), which changes m_attempt; the test after it
        // then keeps a dropped connection from becoming ready.
        send({"PING"}, [this, attempt, checked = check("PING")](const redisReply* reply) {
            checked(reply);
            if (attempt == m_attempt && reply && reply->type != REDIS_REPLY_ERROR && m_context) {
                becomeReady();
            }
        });
        return;
    }
    // Redis confirms each channel separately. dispatch() counts the confirmations, and the count
    // must start again with each connection.
    m_subscribed = 0;
    std::vector<const char*> argv{"SUBSCRIBE"};
    // 9 is the length of "SUBSCRIBE"; lengths[i] belongs to argv[i].
    std::vector<std::size_t> lengths{9};
    for (const auto& channel : m_channels) {
        argv.push_back(channel.data());
        lengths.push_back(channel.size());
    }
    if (redisAsyncCommandArgv(m_context, &RedisConnection::published, nullptr, static_cast<int>(argv.size()),
                              argv.data(), lengths.data()) != REDIS_OK) {
        fail("cannot subscribe");
    }
}

void RedisConnection::becomeReady() {
    // Set before m_onReady runs, so that the handler can already send commands.
    m_ready = true;
    m_pause = firstPause;
    m_timer.cancel();
    m_reportedDown = false;
    m_log.info("redis_connected", {{"connection", m_name}});
    if (m_onReady) {
        m_onReady();
    }
}

void RedisConnection::fail(const std::string& reason) {
    if (m_stopping) {
        return;
    }
    // The state is changed before the context is freed, because freeing it runs the outstanding
    // replies with null. A command() issued from one of them then sees the connection as not ready
    // and is answered with null, and disconnected() ignores a context that is no longer m_context.
    const bool wasReady = std::exchange(m_ready, false);
    ++m_attempt; // answers still due to the old connection are ignored
    m_resolver.cancel();
    if (auto* context = std::exchange(m_context, nullptr)) {
        redisAsyncFree(context); // inside a hiredis callback, hiredis frees it once the callback returns
    }
    // Only the first failure of an outage is a warning. Failed retries go to debug until
    // becomeReady() clears m_reportedDown.
    if (wasReady || !m_reportedDown) {
        m_log.warning("redis_unavailable", {{"connection", m_name}, {"reason", reason}});
        m_reportedDown = true;
    } else {
        m_log.debug("redis_unavailable", {{"connection", m_name}, {"reason", reason}});
    }
    // An attempt that never became ready is not reported, so each m_onLost follows an m_onReady
    // state.
    if (wasReady && m_onLost) {
        m_onLost(reason);
    }
    const auto attempt = m_attempt;
    // The same timer carried the connection's time limit; setting a new expiry cancels that wait.
    m_timer.expires_after(m_pause);
    m_pause = std::min(m_pause * 2, longestPause);
    m_timer.async_wait([this, attempt](boost::system::error_code error) {
        if (!error && attempt == m_attempt && !m_stopping) {
            connect();
        }
    });
}

void RedisConnection::reset(const std::string& reason) {
    // Without a context the host is being resolved or a pause is running, so there is nothing to
    // drop and the attempt under way goes on.
    if (m_context) {
        fail(reason);
    }
}

void RedisConnection::command(std::initializer_list<std::string_view> arguments, Reply reply) {
    // Handshake commands call send() directly, since m_ready is still false then. A subscriber is
    // refused here even when ready.
    if (!m_ready || !m_context || !m_channels.empty()) {
        asio::post(m_loop, [reply = std::move(reply)] { reply(nullptr); });
        return;
    }
    send(arguments, std::move(reply));
}

void RedisConnection::send(std::initializer_list<std::string_view> arguments, Reply reply) {
    const char* argv[maxArguments];
    std::size_t lengths[maxArguments];
    std::size_t count = 0;
    for (const auto argument : arguments) {
        // A ninth argument throws before anything is queued.
        if (count == maxArguments) {
            throw std::logic_error("too many arguments for a Redis command");
        }
        argv[count] = argument.data();
        lengths[count++] = argument.size();
    }
    // hiredis carries only a raw pointer for each command, so the handler moves to the heap. If
    // queueing fails, it is still owned here and gets its null answer from the loop.
    auto callback = std::make_unique<Reply>(std::move(reply));
    if (redisAsyncCommandArgv(m_context, &RedisConnection::replied, callback.get(), static_cast<int>(count),
                              argv, lengths) == REDIS_OK) {
        (void)callback.release(); // hiredis hands it back to replied() exactly once
        return;
    }
    asio::post(m_loop, [callback = std::shared_ptr<Reply>(std::move(callback))] { (*callback)(nullptr); });
}

void RedisConnection::publish(std::string_view channel, std::string& buffer, Reply reply) {
    // The buffer must hold at least publishRoom bytes; substr() throws std::out_of_range if it is
    // shorter.
    const std::string_view message = std::string_view(buffer).substr(publishRoom);
    // The command in Redis's wire format, an array of three length-prefixed strings. For channel
    // "n1" and a 5-byte message the header takes 29 bytes, so it starts at 128 - 29 = 99 and ends
    // right where the message begins.
    const auto header = "*3\r\n$7\r\nPUBLISH\r\n$" + std::to_string(channel.size()) + "\r\n" +
                        std::string(channel) + "\r\n$" + std::to_string(message.size()) + "\r\n";
    // A header too long for the room takes the ordinary path, which copies the pieces; command()
    // also answers with null when not ready.
    if (header.size() > publishRoom || !m_ready || !m_context || !m_channels.empty()) {
        command({"PUBLISH", channel, message}, std::move(reply));
        return;
    }
    const auto start = publishRoom - header.size();
    std::copy(header.begin(), header.end(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
    // May move the buffer's storage, so message must not be used from here on.
    buffer.append("\r\n");
    auto callback = std::make_unique<Reply>(std::move(reply));
    // In the example above this sends 135 - 99 = 36 bytes: the header, the message and the closing
    // line break. hiredis copies them, so the buffer can be restored at once.
    const int queued = redisAsyncFormattedCommand(m_context, &RedisConnection::replied, callback.get(),
                                                  buffer.data() + start, buffer.size() - start);
    buffer.resize(buffer.size() - 2);
    if (queued == REDIS_OK) {
        (void)callback.release(); // hiredis hands it back to replied() exactly once
        return;
    }
    asio::post(m_loop, [callback = std::shared_ptr<Reply>(std::move(callback))] { (*callback)(nullptr); });
}

void RedisConnection::flush() {
    // Inside one of this connection's own callbacks a failed write would free the context under hiredis's
    // feet; the write then waits for the loop, as it would without flush().
    if (m_ready && m_context && (m_context->c.flags & REDIS_IN_CALLBACK) == 0) {
        redisAsyncHandleWrite(m_context);
    }
}

void RedisConnection::connected(const redisAsyncContext* context, int status) {
    auto* self = static_cast<RedisConnection*>(context->data);
    // An event from a context already given up must not touch the state of the present attempt.
    if (context != self->m_context) {
        return;
    }
    if (status != REDIS_OK) {
        // hiredis frees the context right after this call.
        self->m_context = nullptr;
        // With m_context already null, fail() does not free the context a second time.
        self->fail(context->errstr ? context->errstr : "cannot connect");
        return;
    }
    // A subscriber sends nothing after its handshake, so without keepalive probes a peer that
    // vanished silently could go unnoticed.
    redisEnableKeepAlive(const_cast<redisContext*>(&context->c));
}

void RedisConnection::disconnected(const redisAsyncContext* context, int /*status*/) {
    auto* self = static_cast<RedisConnection*>(context->data);
    if (context != self->m_context) {
        return; // freed on purpose
    }
    self->m_context = nullptr; // hiredis frees it right after this call
    self->fail(context->errstr ? context->errstr : "connection closed");
}

void RedisConnection::replied(redisAsyncContext* /*context*/, void* reply, void* callback) {
    // Takes back the ownership released when the command was queued, so the handler is deleted
    // even if it throws.
    const std::unique_ptr<Reply> owned(static_cast<Reply*>(callback));
    try {
        (*owned)(static_cast<const redisReply*>(reply));
    } catch (const std::exception&) {
        // A handler's failure must not unwind through hiredis; handlers report their own problems.
    }
}

void RedisConnection::published(redisAsyncContext* context, void* reply, void* /*unused*/) {
    auto* self = static_cast<RedisConnection*>(context->data);
    // A null reply means the context is going away; the loss itself is handled by fail(), not
    // here.
    if (!reply || context != self->m_context) {
        return;
    }
    try {
        self->dispatch(*static_cast<const redisReply*>(reply));
    } catch (const std::exception& e) {
        self->m_log.error("redis_message_failed", {{"reason", e.what()}});
    }
}

void RedisConnection::dispatch(const redisReply& reply) {
    // Both kinds have three parts: "message", channel and text, or "subscribe", channel and a
    // count. Other replies are ignored; if the confirmations do not all come, the time limit set
    // in connect() ends the attempt.
    if (reply.type != REDIS_REPLY_ARRAY || reply.elements < 3 ||
        reply.element[0]->type != REDIS_REPLY_STRING) {
        return;
    }
    const auto kind = text(*reply.element[0]);
    if (kind == "message" && reply.element[1]->type == REDIS_REPLY_STRING &&
        reply.element[2]->type == REDIS_REPLY_STRING) {
        // A message that arrives while some channels are still unconfirmed is dropped.
        if (m_ready && m_onMessage) {
            m_onMessage(text(*reply.element[1]), text(*reply.element[2]));
        }
    } else if (kind == "subscribe" && ++m_subscribed == m_channels.size() && !m_ready) {
        // With three channels, the first two confirmations bring m_subscribed to 1 and 2, and the
        // third makes the connection ready.
        becomeReady();
    }
}

} // namespace quill::relay
