// A flood of connections that never send a byte, against the real relay: only as many as its limits allow
// are kept (each for a short while and cheaply), the rest are dropped at once and counted in a few log lines,
// and the relay serves everyone else meanwhile and afterwards. A flood of half-done TLS handshakes from many
// sources that holds every place does not lock a newcomer out.
#include "relay_test_client.h"
#include "reopening_flood.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int maxHandshakes = 100;
constexpr int maxPerSource = 20;
// The kept connections' memory, with room for the relay's own allocations: far below what a TLS state per
// connection would take (over 40 KiB each).
constexpr qint64 residentGrowthBound = 4 * 1024 * 1024;

/// A TCP connection from a given loopback address that never sends a byte. Plain sockets: a client library
/// may connect again on its own after a reset.
class SilentConnection {
public:
    SilentConnection(const char* from, quint16 port)
        : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        sockaddr_in relay{};
        relay.sin_family = AF_INET;
        relay.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &relay.sin_addr);
        m_connected = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                      connect(m_fd, reinterpret_cast<sockaddr*>(&relay), sizeof relay) == 0;
    }
    ~SilentConnection() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    SilentConnection(const SilentConnection&) = delete;
    SilentConnection& operator=(const SilentConnection&) = delete;

    [[nodiscard]] bool connected() const { return m_connected; }
    /// Whether the relay still holds it open: nothing to read, and neither an end nor a reset.
    [[nodiscard]] bool open() const {
        char byte;
        return m_connected && recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
               (errno == EAGAIN || errno == EWOULDBLOCK);
    }

private:
    int m_fd;
    bool m_connected = false;
};

/// A code from a new device to receiver, acknowledged.
bool deliveredTo(const RelayProcess& relay, const ConnectedDevice& receiver, const std::string& id) {
    auto sender = connectNewDevice(relay);
    if (sender.uid.empty()) {
        return false;
    }
    sender.client->send({{"type", "relay.send"}, {"id", id}, {"to", receiver.uid}, {"payload", 1}});
    return jsonText(receiver.client->next()["id"]) == QString::fromStdString(id) &&
           jsonText(sender.client->next()["type"]) == "relay.delivered";
}

/// The connections the relay refused, summed over its "connections_refused" lines; lines in `lines`.
qint64 refusedInLog(const QByteArray& log, int& lines) {
    qint64 refused = 0;
    lines = 0;
    for (const auto& line : log.split('\n')) {
        const auto entry = Json::parse(line.toStdString(), nullptr, false);
        if (entry.is_object() && entry.value("event", "") == "connections_refused") {
            ++lines;
            refused += entry.value("over_total", 0) + entry.value("over_source", 0);
        }
    }
    return refused;
}

} // namespace

class RelayFloodTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void silentConnectionsAreCapped_data() {
        QTest::addColumn<int>(
            "sources"); // the flood comes from 127.0.0.2 on, the relay's clients from 127.0.0.1
        QTest::addColumn<int>("fromEach");
        QTest::addColumn<int>("kept");
        QTest::newRow("one source past its limit") << 1 << 300 << maxPerSource;
        QTest::newRow("many sources past the total") << 8 << 30 << maxHandshakes;
    }

    void silentConnectionsAreCapped() {
        QFETCH(int, sources);
        QFETCH(int, fromEach);
        QFETCH(int, kept);
        RelayProcess relay({"--max-handshakes", QString::number(maxHandshakes), "--max-handshakes-per-source",
                            QString::number(maxPerSource), "--first-byte-timeout-ms", "4000"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto receiver = connectNewDevice(relay);
        QVERIFY(!receiver.uid.empty());
        const auto residentBefore = relay.residentBytes();

        std::vector<std::unique_ptr<SilentConnection>> flood;
        for (int source = 0; source < sources; ++source) {
            const auto from = QStringLiteral("127.0.0.%1").arg(2 + source).toLatin1();
            for (int i = 0; i < fromEach; ++i) {
                flood.push_back(std::make_unique<SilentConnection>(from.constData(), relay.port()));
                QVERIFY(flood.back()->connected());
            }
        }
        const auto stillOpen = [&] {
            return static_cast<int>(std::count_if(flood.begin(), flood.end(),
                                                  [](const auto& connection) { return connection->open(); }));
        };
        // The kernel completes every connection; the relay drops those past its limits at once.
        const int total = sources * fromEach;
        QTRY_COMPARE_WITH_TIMEOUT(stillOpen(), kept, 20000);
        const auto growth = relay.residentBytes() - residentBefore;
        QVERIFY2(growth < residentGrowthBound, qPrintable(QStringLiteral("grew by %1 bytes").arg(growth)));
        if (kept < maxHandshakes) {
            QVERIFY(deliveredTo(relay, receiver, "during-flood")); // others are not held up
        }

        // The kept ones are closed once their first byte is overdue; then the flood's sources are served too.
        QTRY_COMPARE_WITH_TIMEOUT(stillOpen(), 0, 20000);
        QTcpSocket again;
        QVERIFY(again.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        again.connectToHost(QHostAddress::LocalHost, relay.port());
        QVERIFY(again.waitForConnected(5000));
        QVERIFY(!again.waitForDisconnected(300));
        QVERIFY(deliveredTo(relay, receiver, "after-flood"));

        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
        int lines = 0;
        QCOMPARE(refusedInLog(relay.log(), lines), qint64(total - kept));
        QVERIFY2(lines <= 3,
                 qPrintable(QStringLiteral("%1 lines").arg(lines))); // counted, not one per connection
    }

    void newcomersGetInDuringAManySourceFlood() {
        // 12 sources each holding their 8 places would need 96 of the 64.
        RelayProcess relay({"--max-handshakes", "64", "--max-handshakes-per-source", "8"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        int admitted = 0;
        {
            ReopeningFlood flood(relay.port(), ReopeningFlood::loopbackSources(2, 12), 8,
                                 ReopeningFlood::halfClientHello());
            QVERIFY(QTest::qWaitFor([&] { return flood.opened() >= 200; }, 20000)); // full, and reopening
            for (int attempt = 0; attempt < 10; ++attempt) {
                RelayTestClient client;
                admitted +=
                    client.open(relay) && jsonText(client.registerDevice()["type"]) == "relay.identity";
            }
        }
        QVERIFY2(admitted >= 9, qPrintable(QStringLiteral("%1 of 10 got in").arg(admitted)));
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
        QVERIFY(relay.eventCount("connections_refused") > 0); // the places taken back are counted
    }
};

QTEST_GUILESS_MAIN(RelayFloodTest)
#include "relay_flood_test.moc"
