// 1С Native API output: endpoint validation and normal form, and real requests to servers on loopback
// (a Qt HTTP server for well-behaved answers, raw sockets for the misbehaving ones).
#include "base/failure.h"
#include "fake_serial_ports.h"
#include "features/receiver/receiver_output_service_native.h"
#include "support/run_sync.h"
#include "unit/receiver/receiver_fixture.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/// What a send ended with: "ok" or the failure's kind and display text.
QString outcome(QCoro::Task<void> task) {
    // Catch clauses are tried in order, so the general std::exception clause must stay last, or it
    // would take any failure type derived from it. Its "other|" prefix makes an unexpected
    // exception show up as a readable mismatch in QCOMPARE.
    try {
        runSync(std::move(task));
        return QStringLiteral("ok");
    } catch (const FormatFailure& e) {
        return QStringLiteral("format|") + e.message();
    } catch (const HttpFailure& e) {
        return QStringLiteral("http|") + e.displayText();
    } catch (const TimeoutFailure& e) {
        return QStringLiteral("timeout|") + e.displayText();
    } catch (const PlatformFailure& e) {
        return QStringLiteral("platform|") + e.displayText();
    } catch (const std::exception& e) {
        return QStringLiteral("other|") + QString::fromUtf8(e.what());
    }
}

// The first argument, the serial ports, is null because tests using this helper only send over
// HTTP. Limits keep their defaults; a test that needs a short deadline builds its service another
// way.
std::unique_ptr<NativeReceiverOutputService> makeService() {
    return std::make_unique<NativeReceiverOutputService>(nullptr, NativeApiLimits{}, nullptr);
}

/// The last request the Qt HTTP server saw.
struct SeenRequest {
    QByteArray body;
    QByteArray contentType;
    QByteArray accept;
    // Only the /scan handler raises this. The record outlives a single test, so a test that checks
    // it resets the whole struct first.
    int count = 0;
};

/// A TCP server that answers every request in its own way (fixed bytes, or never); counts connections
/// and the bytes it has handed to its sockets, and watches connections close.
class RawServer : public QObject {
public:
    /// Answers one request on the socket.
    using Answer = std::function<void(QTcpSocket*)>;

    // No value gives an empty Answer: the server still accepts connections and reads requests but
    // never writes a byte back.
    explicit RawServer(std::optional<QByteArray> answer)
        : RawServer(answer ? Answer([bytes = *answer](QTcpSocket* socket) { socket->write(bytes); })
                           : Answer()) {}
    // Listening starts here on a port the system picks, so endpoint() has a usable port as soon as
    // the object is constructed.
    explicit RawServer(Answer answer)
        : m_answer(std::move(answer)) {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained until it returns null.
            while (auto* socket = m_server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { ++closed; });
                // bytesWritten reports what left Qt's buffer for the operating system, not what
                // the client has read, so the total includes data still held in kernel buffers.
                QObject::connect(socket, &QTcpSocket::bytesWritten, this,
                                 [this](qint64 bytes) { written += bytes; });
                // A request can arrive in several pieces, so the bytes are gathered until they
                // form a whole one.
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    m_received += socket->readAll();
                    // A request counts as complete once the blank line after the headers is
                    // directly followed by '{' and the last byte is '}'. This is enough because
                    // the body is one flat JSON object whose code is base64 and so holds no '}' of
                    // its own. Headers arriving alone do not match, and the server goes on
                    // waiting.
                    if (m_answer && m_received.contains("\r\n\r\n{") && m_received.endsWith('}')) {
                        // The buffer is shared by the server's connections, so it is emptied
                        // before answering to let the next request start fresh. This also means
                        // that requests must come one at a time: two interleaved ones would be
                        // mixed together.
                        m_received.clear();
                        m_answer(socket);
                    }
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    [[nodiscard]] QString endpoint() const {
        return QStringLiteral("http://127.0.0.1:%1/scan").arg(m_server.serverPort());
    }
    int connections = 0;
    int closed = 0;
    qint64 written = 0;

private:
    QTcpServer m_server;
    // Empty when the server is meant to stay silent; it is tested before each call, since calling
    // an empty std::function throws.
    Answer m_answer;
    QByteArray m_received;
};

/// A 200 answer whose head comes at once and whose body then never ends: nothing more, a byte every
/// 20 ms, or 64 KiB chunks as fast as the client takes them (up to 256 MiB).
enum class EndlessBody { silence, trickle, flood };

RawServer::Answer endlessAnswer(EndlessBody body) {
    return [body](QTcpSocket* socket) {
        // With chunked encoding the body ends only at a zero-length chunk. None is ever sent, so
        // the client cannot take the answer as complete. For silence, this head is the whole
        // answer.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
        if (body == EndlessBody::trickle) {
            // The socket owns the timer, so the timer is destroyed along with it.
            auto* timer = new QTimer(socket);
            // One chunk holding one byte: size 1, the data "x", and the closing line break. Such
            // steady progress would keep resetting a limit on idle time, so only a limit on the
            // whole exchange can end it.
            QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("1\r\nx\r\n"); });
            timer->start(20);
        } else if (body == EndlessBody::flood) {
            // Chunk sizes are written in hexadecimal: 10000 is 65536 bytes of data. With 7 bytes
            // of size line and 2 of line break, each write is 65545 bytes.
            const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'x') + "\r\n";
            // Shared because connect() stores its own copy of feed; the direct call and the signal
            // must add to the same total.
            auto offered = std::make_shared<qint64>(0);
            const auto feed = [socket, chunk, offered] {
                // Chunks are added only while fewer than four chunks' worth of bytes (262180) wait
                // in the socket, so memory use stays low when the client stops reading. The second
                // condition ends the flood once 256 MiB has been offered.
                while (socket->bytesToWrite() < 4 * chunk.size() && *offered < (qint64(256) << 20)) {
                    socket->write(chunk);
                    *offered += chunk.size();
                }
            };
            // Each time the system takes some bytes, the queue is topped up again. The direct call
            // below is needed to begin the cycle.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
            feed();
        }
    };
}

/// A listening socket whose backlog is full: further connection attempts on loopback hang unanswered.
class FullBacklog {
public:
    // Nothing ever calls accept(), so connections that complete stay in the queue and keep it
    // full. A failed setup step returns early with the port still 0, which the test checks before
    // going on.
    FullBacklog() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The port in the address is zero, so bind() picks a free one. getsockname() then writes
        // it back into the same struct, which the clients below connect to.
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Linux still queues a connection with a backlog of 0, so several clients are used to be
        // sure of filling it. They are non-blocking because connect() would otherwise hang here on
        // the first attempt that gets no reply.
        for (int i = 0; i < 4; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            m_clients.push_back(client);
        }
        // Gives the handshakes time to finish, so the queue is already full when the test makes
        // its own attempt.
        QTest::qWait(200);
    }
    // The client sockets have to stay open for the object's whole life, since they are what
    // occupies the queue.
    ~FullBacklog() {
        for (const int client : m_clients)
            ::close(client);
        ::close(m_listener);
    }
    [[nodiscard]] quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_clients;
};

} // namespace

// Lets the enum be used as a test table column. The macro has to stand outside any namespace, and
// before the first addColumn or QFETCH with this type.
Q_DECLARE_METATYPE(EndlessBody)

class NativeApiOutputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the tests. A slot ending in _data fills the table for the slot
    // of the same name, which then runs once per row.
    void initTestCase();
    void endpoints_data();
    void endpoints();
    void answers_data();
    void answers();
    void requestBodyAndHeaders_data();
    void requestBodyAndHeaders();
    void invalidEndpointSendsNothing();
    void refusedConnection();
    void silentServerMeetsResponseDeadline();
    void unansweredConnectMeetsDeadline_data();
    void unansweredConnectMeetsDeadline();
    void invalidUtf8Body();
    void endlessBodyMeetsExchangeDeadline_data();
    void endlessBodyMeetsExchangeDeadline();
    void bodyReadUpToItsCap_data();
    void bodyReadUpToItsCap();
    void floodIsCutOffAtTheCap();
    void stalledEndpointDoesNotHoldTheQueue();
    void newConnectionPerCodeClosedAtOnce();
    void redirectIsNotFollowed();

private:
    QHttpServer m_http;
    // Scheme, host and port without a path, so tests can append a route or leave the default path
    // to be filled in.
    QString m_endpoint;
    SeenRequest m_seen;
};

void NativeApiOutputTest::initTestCase() {
    // The only route that records what it receives; the /status routes leave m_seen alone.
    m_http.route("/scan", QHttpServerRequest::Method::Post, [this](const QHttpServerRequest& request) {
        ++m_seen.count;
        m_seen.body = request.body();
        m_seen.contentType = request.value("content-type");
        m_seen.accept = request.value("accept");
        return QHttpServerResponse("text/plain", "", QHttpServerResponse::StatusCode::Ok);
    });
    // Builds a handler that answers with a fixed status and body. Both are captured by value
    // because the handlers are called long after this function has returned.
    const auto answer = [](QHttpServerResponse::StatusCode status, QByteArray body) {
        return [status, body](const QHttpServerRequest&) {
            return QHttpServerResponse("text/plain; charset=utf-8", body, status);
        };
    };
    using Status = QHttpServerResponse::StatusCode;
    m_http.route("/status/204", QHttpServerRequest::Method::Post, answer(Status::NoContent, {}));
    m_http.route("/status/404", QHttpServerRequest::Method::Post, answer(Status::NotFound, "Not Found"));
    // A body of nothing but whitespace must count as no body, so the expected error text has no
    // message after the status.
    m_http.route("/status/500", QHttpServerRequest::Method::Post,
                 answer(Status::InternalServerError, " \r\n\t "));
    m_http.route("/status/400", QHttpServerRequest::Method::Post,
                 answer(Status::BadRequest, "  Нет поля data\n"));
    // 299 has no named constant; it checks that success means the 2xx range rather than a few
    // known codes.
    m_http.route("/status/299", QHttpServerRequest::Method::Post, answer(Status(299), "fine"));
    // The bytes FF and FE never occur in valid UTF-8, so this body cannot be decoded although the
    // status is 200.
    m_http.route("/status/bad-utf8", QHttpServerRequest::Method::Post, answer(Status::Ok, "ok\xff\xfe"));
    // Without a port argument the system picks a free one; 0 means that listening failed.
    const quint16 port = m_http.listen(QHostAddress::LocalHost);
    QVERIFY(port != 0);
    m_endpoint = QStringLiteral("http://127.0.0.1:%1").arg(port);
}

void NativeApiOutputTest::endpoints_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // The "error|" prefix keeps expected failures apart from normal forms, and endpoints() relies
    // on it to decide whether to do the second parse.
    const QString hint = QStringLiteral("error|Укажите HTTP-адрес, например http://127.0.0.1:17681/scan");
    const QString credentials = QStringLiteral("error|Адрес не должен содержать логин или фрагмент");
    const QString portRange = QStringLiteral("error|Порт должен быть в диапазоне 1–65535");

    QTest::newRow("no path") << "http://127.0.0.1:17681"
                             << "http://127.0.0.1:17681/scan";
    QTest::newRow("root path") << "http://127.0.0.1:17681/"
                               << "http://127.0.0.1:17681/scan";
    QTest::newRow("path and query kept") << "http://127.0.0.1:17681/api/scan?x=1"
                                         << "http://127.0.0.1:17681/api/scan?x=1";
    QTest::newRow("query on root kept") << "http://127.0.0.1:17681/?x=1"
                                        << "http://127.0.0.1:17681/scan?x=1";
    QTest::newRow("scheme and host lower-cased") << "HTTP://LOCALHOST:17681"
                                                 << "http://localhost:17681/scan";
    QTest::newRow("trimmed") << " \t http://127.0.0.1:17681/scan \n"
                             << "http://127.0.0.1:17681/scan";
    QTest::newRow("default http port dropped") << "http://127.0.0.1:80/scan"
                                               << "http://127.0.0.1/scan";
    QTest::newRow("default https port dropped") << "https://Example.COM:443"
                                                << "https://example.com/scan";
    QTest::newRow("https other port kept") << "https://127.0.0.1:8443/x"
                                           << "https://127.0.0.1:8443/x";
    // 443 is the default port for https only, so under http it carries meaning and must stay in
    // the normal form.
    QTest::newRow("http on 443 keeps it") << "http://127.0.0.1:443/scan"
                                          << "http://127.0.0.1:443/scan";
    QTest::newRow("ipv6") << "http://[::1]:17681"
                          << "http://[::1]:17681/scan";
    QTest::newRow("leading zero port") << "http://127.0.0.1:017681"
                                       << "http://127.0.0.1:17681/scan";
    QTest::newRow("empty port") << "http://127.0.0.1:/scan"
                                << "http://127.0.0.1/scan";
    QTest::newRow("ftp") << "ftp://127.0.0.1/scan" << hint;
    QTest::newRow("no scheme") << "127.0.0.1:17681/scan" << hint;
    // By URL syntax the text before the first colon is a scheme, so this parses with scheme
    // "localhost" and no host.
    QTest::newRow("host taken for a scheme") << "localhost:17681/scan" << hint;
    QTest::newRow("no host") << "http:///scan" << hint;
    QTest::newRow("no authority") << "http:127.0.0.1" << hint;
    QTest::newRow("empty") << "   " << hint;
    QTest::newRow("bad host") << "http://a b/scan" << hint;
    QTest::newRow("letters for port") << "http://127.0.0.1:abc/scan" << hint;
    QTest::newRow("user before host") << "http://user@127.0.0.1:17681/scan" << credentials;
    QTest::newRow("user and password") << "http://u:p@127.0.0.1:17681/scan" << credentials;
    QTest::newRow("fragment") << "http://127.0.0.1:17681/scan#x" << credentials;
    QTest::newRow("port 0") << "http://127.0.0.1:0/scan" << portRange;
    QTest::newRow("port 70000") << "http://127.0.0.1:70000/scan" << portRange;
    // The number does not fit into any built-in integer here, yet it must be reported as out of
    // range, not as a malformed address.
    QTest::newRow("port beyond 64 bits") << "http://127.0.0.1:99999999999999999999999/scan" << portRange;
    // This row and the next have two errors each and fix which one is reported: scheme first, then
    // credentials, then port.
    QTest::newRow("scheme checked before port") << "ftp://127.0.0.1:70000/scan" << hint;
    QTest::newRow("user checked before port") << "http://u@127.0.0.1:70000/scan" << credentials;
}

void NativeApiOutputTest::endpoints() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QString actual;
    try {
        actual = nativeApiEndpointText(parseNativeApiEndpoint(input));
    } catch (const FormatFailure& e) {
        actual = QStringLiteral("error|") + e.message();
    }
    QCOMPARE(actual, expected);
    // The stored form reads back as itself.
    if (!expected.startsWith(QLatin1String("error|")))
        QCOMPARE(nativeApiEndpointText(parseNativeApiEndpoint(actual)), actual);
}

// %1 in the expected text stands for the server's base address. The port is known only at run
// time, so answers() fills it in.
void NativeApiOutputTest::answers_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("204 empty body") << "/status/204"
                                    << "ok";
    QTest::newRow("299") << "/status/299"
                         << "ok";
    QTest::newRow("404 with body") << "/status/404"
                                   << "http|HttpException: HTTP 404: Not Found, uri = %1/status/404";
    QTest::newRow("500 blank body") << "/status/500"
                                    << "http|HttpException: HTTP 500, uri = %1/status/500";
    QTest::newRow("400 body trimmed")
        << "/status/400"
        << QStringLiteral("http|HttpException: HTTP 400: Нет поля data, uri = %1/status/400");
    // The server's own reply for a path without a route: the expected text has a status but no
    // message.
    QTest::newRow("unrouted path") << "/elsewhere"
                                   << "http|HttpException: HTTP 404, uri = %1/elsewhere";
}

void NativeApiOutputTest::answers() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    auto service = makeService();
    // replace() is used rather than arg() because the "ok" rows have no %1; replace() leaves them
    // as they are, while arg() would print a warning.
    QCOMPARE(outcome(service->sendToNativeApi(m_endpoint + path, QStringLiteral("ABC"))),
             expected.replace(QStringLiteral("%1"), m_endpoint));
}

void NativeApiOutputTest::requestBodyAndHeaders_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("body");
    // Base64 turns each three bytes into four characters: 41 42 43 becomes QUJD.
    QTest::newRow("ascii") << "ABC" << QByteArray(R"({"data":"QUJD","encoding":"base64"})");
    // Three letters take six bytes in UTF-8 (D0 9A D0 BE D0 B4), which give eight characters and
    // no padding. Another encoding would give a different text.
    QTest::newRow("cyrillic from utf-8")
        << QStringLiteral("Код") << QByteArray(R"({"data":"0JrQvtC0","encoding":"base64"})");
    // The literal is split because a hex escape takes in every hex digit that follows, so \x1d
    // would swallow the "21". The seven bytes 30 31 1D 32 31 0D 0A give MDEdMjENCg==, which shows
    // that the separator and the final line break are sent too.
    QTest::newRow("control characters untouched")
        << QString("01\x1d"
                   "21\r\n")
        << QByteArray(R"({"data":"MDEdMjENCg==","encoding":"base64"})");
    // An empty code is not skipped: a request still goes out, with an empty data field.
    QTest::newRow("empty code") << "" << QByteArray(R"({"data":"","encoding":"base64"})");
}

void NativeApiOutputTest::requestBodyAndHeaders() {
    QFETCH(QString, code);
    QFETCH(QByteArray, body);
    auto service = makeService();
    m_seen = {};
    // The default path is filled in for an endpoint without one.
    QCOMPARE(outcome(service->sendToNativeApi(m_endpoint, code)), QStringLiteral("ok"));
    // Only /scan counts requests, so 1 shows both that the default path was used and that the code
    // was sent once.
    QCOMPARE(m_seen.count, 1);
    // The comparison is byte for byte, so key order and the lack of spaces are part of what is
    // checked.
    QCOMPARE(m_seen.body, body);
    QCOMPARE(m_seen.contentType, QByteArray("application/json; charset=utf-8"));
    QCOMPARE(m_seen.accept, QByteArray("application/json"));
}

void NativeApiOutputTest::invalidEndpointSendsNothing() {
    auto service = makeService();
    m_seen = {};
    // Dropping the four letters of "http" leaves "://" and the live server's address, so the
    // scheme is the only thing wrong.
    const QString ftp = QStringLiteral("ftp") + m_endpoint.mid(4);
    QCOMPARE(outcome(service->sendToNativeApi(ftp, "ABC")),
             QStringLiteral("format|Укажите HTTP-адрес, например http://127.0.0.1:17681/scan"));
    QCOMPARE(m_seen.count, 0);
}

void NativeApiOutputTest::refusedConnection() {
    quint16 port = 0;
    {
        // The probe obtains a free port from the system and closes it at the end of the block, so
        // nothing is listening there when the request is made.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    auto service = makeService();
    QCOMPARE(outcome(service->sendToNativeApi(QStringLiteral("http://127.0.0.1:%1").arg(port), "ABC")),
             QStringLiteral("platform|Connection refused"));
}

void NativeApiOutputTest::silentServerMeetsResponseDeadline() {
    RawServer silent(std::nullopt);
    Registry registry;
    // The override has to be in place before the service is read from the registry below, so that
    // the service is created with the 300 ms limit.
    registry.overrideWithValue(nativeApiResponseTimeoutProvider, std::make_shared<Duration>(300));
    auto service = registry.read(receiverOutputServiceProvider);
    QCOMPARE(outcome(service->sendToNativeApi(silent.endpoint(), "ABC")),
             QStringLiteral("timeout|Нет ответа от %1 за 300 мс").arg(silent.endpoint()));
    // The aborted request leaves no connection behind.
    QTRY_COMPARE(silent.closed, 1);
}

// Each row shortens one limit and sets the other to a minute, so the message shows which of the
// two ended the attempt.
void NativeApiOutputTest::unansweredConnectMeetsDeadline_data() {
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("openMs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("connection limit")
        << 300 << 60000 << QStringLiteral("Не удалось подключиться к %1 за 300 мс");
    QTest::newRow("opening limit") << 60000 << 400
                                   << QStringLiteral("Не удалось открыть запрос к %1 за 400 мс");
}

void NativeApiOutputTest::unansweredConnectMeetsDeadline() {
    QFETCH(int, connectMs);
    QFETCH(int, openMs);
    QFETCH(QString, expected);
    FullBacklog backlog;
    QVERIFY(backlog.port() != 0);
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1/scan").arg(backlog.port());
    const NativeApiLimits limits{Duration(connectMs), Duration(openMs), Duration(60000)};
    // Calls the free function rather than a service, so the row's limits are passed in directly.
    const QString result = outcome(sendToNativeApi(endpoint, "ABC", limits));
    // The test needs connection attempts that hang. Where the system replies to them at once, the
    // failure is a platform one and no deadline can be observed, so the row is skipped.
    if (result.startsWith(QLatin1String("platform|")))
        QSKIP(qPrintable("this system answers connections beyond the backlog: " + result));
    QCOMPARE(result, QStringLiteral("timeout|") + expected.arg(endpoint));
}

void NativeApiOutputTest::invalidUtf8Body() {
    auto service = makeService();
    const QString endpoint = m_endpoint + QStringLiteral("/status/bad-utf8");
    // A success status alone is not enough: the body is decoded as well, and failing to do so is
    // reported as a format error.
    QCOMPARE(outcome(service->sendToNativeApi(endpoint, "ABC")),
             QStringLiteral("format|Ответ %1 не в кодировке UTF-8").arg(endpoint));
}

// Flood has no row here because it runs into the size cap instead; floodIsCutOffAtTheCap() covers
// it.
void NativeApiOutputTest::endlessBodyMeetsExchangeDeadline_data() {
    QTest::addColumn<EndlessBody>("body");
    QTest::newRow("head, then silence") << EndlessBody::silence;
    QTest::newRow("head, then a byte at a time") << EndlessBody::trickle;
}

void NativeApiOutputTest::endlessBodyMeetsExchangeDeadline() {
    QFETCH(EndlessBody, body);
    RawServer server(endlessAnswer(body));
    Registry registry;
    // Only the limit on the whole exchange is shortened. The head arrives at once, so it is the
    // unfinished body that uses up the 400 ms.
    registry.overrideWithValue(nativeApiExchangeTimeoutProvider, std::make_shared<Duration>(400));
    auto service = registry.read(receiverOutputServiceProvider);
    QCOMPARE(outcome(service->sendToNativeApi(server.endpoint(), "ABC")),
             QStringLiteral("timeout|Нет полного ответа от %1 за 400 мс").arg(server.endpoint()));
    // The server learns of the close through the event loop, some time after the send has failed,
    // so the check is repeated until it holds.
    QTRY_COMPARE(server.closed, 1);
}

void NativeApiOutputTest::bodyReadUpToItsCap_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<QString>("expected");
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QString tooLong = QStringLiteral("format|Ответ %1 длиннее 64 КиБ");
    // The lengths 65536 and 65537 in the heads below are written out by hand and must change
    // together with this constant.
    const int cap = int(maxNativeApiResponseBodyBytes);
    // Rows come in pairs around the limit: exactly 65536 bytes pass and 65537 fail, first with a
    // declared length and then with the end marked only by closing.
    QTest::newRow("64 KiB with length") << ok + "Content-Length: 65536\r\n" << cap << "ok";
    QTest::newRow("one byte more with length") << ok + "Content-Length: 65537\r\n" << cap + 1 << tooLong;
    QTest::newRow("64 KiB until closed") << ok + "Connection: close\r\n" << cap << "ok";
    QTest::newRow("one byte more until closed") << ok + "Connection: close\r\n" << cap + 1 << tooLong;
    // The cap applies to error answers too, and takes precedence: the result is the length error,
    // not HTTP 500.
    QTest::newRow("error status with a long body")
        << QByteArray("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n") << cap + 1 << tooLong;
}

void NativeApiOutputTest::bodyReadUpToItsCap() {
    QFETCH(QByteArray, head);
    QFETCH(int, bodySize);
    QFETCH(QString, expected);
    RawServer server([head, bodySize](QTcpSocket* socket) {
        // The head already ends with a line break, so one more makes the blank line that separates
        // it from the body.
        socket->write(head + "\r\n" + QByteArray(bodySize, 'a'));
        // Without a declared length, closing is what ends the body. disconnectFromHost() first
        // sends what is still waiting, so the body arrives whole.
        if (head.contains("Connection: close"))
            socket->disconnectFromHost();
    });
    auto service = makeService();
    QCOMPARE(outcome(service->sendToNativeApi(server.endpoint(), "ABC")),
             expected.replace(QStringLiteral("%1"), server.endpoint()));
}

void NativeApiOutputTest::floodIsCutOffAtTheCap() {
    RawServer server(endlessAnswer(EndlessBody::flood));
    auto service = makeService();
    // Chunked encoding declares no total length, so the cap can only be enforced by counting bytes
    // as they arrive.
    QCOMPARE(outcome(service->sendToNativeApi(server.endpoint(), "ABC")),
             QStringLiteral("format|Ответ %1 длиннее 64 КиБ").arg(server.endpoint()));
    QTRY_COMPARE(server.closed, 1);
    // Of the 256 MiB offered, the client took in no more than the cap plus what the sockets' buffers held
    // when it stopped reading.
    QVERIFY2(server.written < (qint64(16) << 20), qPrintable(QString::number(server.written)));
}

void NativeApiOutputTest::stalledEndpointDoesNotHoldTheQueue() {
    // The first request gets a head and then nothing more; the next one an ordinary answer.
    int requests = 0;
    // Counts answered requests, not connections. The counter is captured by reference and declared
    // before the server, so it outlives the handler.
    RawServer server([&requests](QTcpSocket* socket) {
        if (++requests == 1)
            endlessAnswer(EndlessBody::silence)(socket);
        else
            socket->write("HTTP/1.1 204 No Content\r\n\r\n");
    });
    ReceiverFixture fixture;
    NativeApiLimits limits;
    // Only the exchange limit is shortened, so the first code fails after 400 ms and the second
    // gets its turn.
    limits.exchange = Duration(400);
    // The service override and both preferences are set before restored() is called, so the
    // receiver starts with this output and endpoint.
    fixture.registry->overrideWithValue<ReceiverOutputService>(
        receiverOutputServiceProvider,
        std::make_shared<NativeReceiverOutputService>(std::make_shared<FakeSerialPorts>(), limits, nullptr));
    fixture.preferences->setString(QStringLiteral("receiver_output_mode"), QStringLiteral("nativeApi"));
    fixture.preferences->setString(QStringLiteral("receiver_native_api_endpoint_v1"), server.endpoint());
    ReceiverOutputNotifier& receiver = fixture.restored();
    fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
    fixture.deliverCode(QStringLiteral("m-2"), QStringLiteral("B"));
    QVERIFY(fixture.outputsDone());
    // The newest entry comes first: "B" succeeded and is at index 0, while "A" got the stalled
    // answer and is at index 1.
    QCOMPARE(statusesOf(receiver), (QStringList{"outputCompleted", "outputFailed"}));
    QCOMPARE(receiver.entries()->at(1).error(),
             std::optional(QStringLiteral("Не удалось вывести QR-код: Нет полного ответа от %1 за 400 мс")
                               .arg(server.endpoint())));
    // Two requests for two codes: the failed one was not sent again.
    QCOMPARE(requests, 2);
}

void NativeApiOutputTest::newConnectionPerCodeClosedAtOnce() {
    // A keep-alive answer: only the client closing ends the connection.
    RawServer server(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"));
    auto service = makeService();
    QCOMPARE(outcome(service->sendToNativeApi(server.endpoint(), "1")), QStringLiteral("ok"));
    // Waiting here, before the second send, shows that the connection closes after its own
    // exchange and not because another code arrives.
    QTRY_COMPARE(server.closed, 1);
    QCOMPARE(outcome(service->sendToNativeApi(server.endpoint(), "2")), QStringLiteral("ok"));
    QTRY_COMPARE(server.closed, 2);
    // A reused connection would leave this at 1.
    QCOMPARE(server.connections, 2);
}

void NativeApiOutputTest::redirectIsNotFollowed() {
    // Status 307 asks the client to repeat the same POST, body included, at the new address. The
    // client must report it as a failure instead, so the code goes nowhere but the configured
    // endpoint.
    RawServer server(QByteArray("HTTP/1.1 307 Temporary Redirect\r\nLocation: /elsewhere\r\n"
                                "Content-Length: 0\r\n\r\n"));
    auto service = makeService();
    QCOMPARE(outcome(service->sendToNativeApi(server.endpoint(), "1")),
             QStringLiteral("http|HttpException: HTTP 307, uri = %1").arg(server.endpoint()));
    QCOMPARE(server.connections, 1);
}

// Runs the tests under a QCoreApplication, which supplies the event loop without needing a
// display. The .moc include below is required because a class with Q_OBJECT is defined in this
// source file.
QTEST_GUILESS_MAIN(NativeApiOutputTest)
#include "tst_native_api_output.moc"
