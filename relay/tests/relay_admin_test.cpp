// The admin address: health and readiness probes, and metrics that count what a scripted session over TLS
// did, byte for byte; none of it on the public port; probes answered while others hold the address with
// silent connections.
#include "relay_test_client.h"
#include "reopening_flood.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <map>

namespace {

// The status stays 0 when no answer came in time or the request ended without an HTTP status, so a
// comparison with an expected status fails.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// Runs one request to its end while the event loop keeps turning, which the network manager needs
// to make progress. Error statuses such as 404 come back like any other answer, with their body.
HttpAnswer fetch(QNetworkAccessManager& network, const QUrl& url, const QByteArray& verb = "GET") {
    QNetworkRequest request(url);
    request.setSslConfiguration(RelayProcess::tlsConfiguration());
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, verb));
    HttpAnswer answer;
    if (QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
    }
    return answer;
}

/// The samples of a Prometheus text page by name with labels ("a{b=\"c\"}").
std::map<std::string, double> samples(const QByteArray& page) {
    std::map<std::string, double> values;
    for (const auto& line : page.split('\n')) {
        // The value follows the last space, as label values may hold spaces themselves: a{b="c d"}
        // 3 gives the name a{b="c d"} and the value 3. Lines starting with # are comments of the
        // format and are skipped.
        const auto space = line.lastIndexOf(' ');
        if (!line.isEmpty() && !line.startsWith('#') && space > 0) {
            values[line.left(space).toStdString()] = line.mid(space + 1).toDouble();
        }
    }
    return values;
}

/// WebSocket frame sizes around a text of n bytes: from a client (masked) and from the relay.
std::size_t clientFrameBytes(std::size_t n) {
    // Two header bytes and four mask bytes, with two more for the longer length form from 126 on:
    // 125 bytes of text make 131, 126 make 134. This holds up to 65535 bytes of text.
    return n + 6 + (n >= 126 ? 2 : 0);
}
std::size_t relayFrameBytes(std::size_t n) {
    // The relay's frames carry no mask: 125 bytes of text make 127, 126 make 130.
    return n + 2 + (n >= 126 ? 2 : 0);
}

/// A client whose every frame in and out is counted, as the relay should count them.
struct CountedClient {
    // Held by pointer so that a test can end the connection by resetting it while the struct lives
    // on.
    std::unique_ptr<RelayTestClient> client = std::make_unique<RelayTestClient>();
    // The totals belong to the test and are shared by its clients. In and out are seen from the
    // relay: what a client sends adds to bytesIn, what it reads adds to bytesOut. Both must be set
    // before the first send or read.
    std::size_t* bytesIn;
    std::size_t* bytesOut;

    void send(const Json& message) {
        // The size is taken from the very text that is sent, since another way of writing the same
        // JSON could differ in length.
        const auto text = message.dump();
        *bytesIn += clientFrameBytes(text.size());
        client->sendText(text);
    }
    void sendText(const std::string& text) {
        *bytesIn += clientFrameBytes(text.size());
        client->sendText(text);
    }
    // A frame is counted only when it is read here, so a test has to read every frame the relay
    // sends before it compares totals.
    Json next() {
        const auto text = client->nextText(10000);
        if (!text) {
            // An object with a telling type lets the caller's comparison fail with a readable
            // message; nothing is counted for it.
            return {{"type", "(no frame arrived)"}};
        }
        *bytesOut += relayFrameBytes(text->size());
        // Parsing without exceptions gives a discarded value for bad JSON.
        return Json::parse(*text, nullptr, false);
    }
};

Json registration() {
    return {{"type", "relay.register"}, {"client", clientObject()}};
}

} // namespace

// Each test starts its own relay, so counters begin at zero and settings stay apart. Only the
// network manager is shared, and its connections are dropped after each test.
class RelayAdminTest : public QObject {
    Q_OBJECT

private:
    QNetworkAccessManager m_network;

private Q_SLOTS:
    // Connections kept alive to a relay that is gone hold TLS state in Qt's HTTP thread past the end of the
    // program, which the leak checker reports.
    void cleanup() { m_network.clearConnectionCache(); }

    // Plays a fixed script, keeps its own tally of frames and bytes, and then compares the metrics
    // page with it. A change to the script, even one more message, has to be carried into the
    // expected values.
    void countersMatchWhatHappened() {
        // With no network exempt, the test's own connections fall under the limit too: two
        // registrations pass and the third is refused.
        RelayProcess relay({"--register-limit", "2", "--register-limit-exempt", "none"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        std::size_t bytesIn = 0;
        std::size_t bytesOut = 0;
        CountedClient sender{.bytesIn = &bytesIn, .bytesOut = &bytesOut};
        CountedClient receiver{.bytesIn = &bytesIn, .bytesOut = &bytesOut};
        CountedClient refused{.bytesIn = &bytesIn, .bytesOut = &bytesOut};
        // The first two clients are meant to use up the limit, so the third is the one expected to
        // be refused.
        for (auto* client : {&sender, &receiver, &refused}) {
            QVERIFY(client->client->open(relay));
            client->send(registration());
        }
        const auto senderIdentity = sender.next();
        const auto receiverIdentity = receiver.next();
        QCOMPARE(jsonText(senderIdentity["type"]), "relay.identity");
        QCOMPARE(jsonText(receiverIdentity["type"]), "relay.identity");
        QCOMPARE(jsonText(refused.next()["error"]["code"]), "too_many_registrations");

        const auto receiverUid = receiverIdentity.value("uid", "");
        // The log is read apart from the socket, so the refusal's line may show up after its
        // answer. Waiting for it keeps it from being counted among the lines added by the messages
        // below.
        QVERIFY(QTest::qWaitFor([&] { return relay.eventCount("registration_limited") == 1; }, 5000));
        const auto logLines = relay.log().count('\n');
        for (int i = 0; i < 3; ++i) {
            sender.send({{"type", "relay.send"},
                         {"id", "m-" + std::to_string(i)},
                         {"to", receiverUid},
                         {"payload", {{"qr_code", "0104600439931256"}}}});
            // Each round brings two frames from the relay, one to the receiver and one to the
            // sender; both are read so that bytesOut includes them.
            QCOMPARE(jsonText(receiver.next()["type"]), "relay.message");
            QCOMPARE(jsonText(sender.next()["type"]), "relay.delivered");
        }
        sender.send({{"type", "relay.send"},
                     {"id", "offline"},
                     {"to", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                     {"payload", 1}});
        QCOMPARE(jsonText(sender.next()["error"]["code"]), "recipient_offline");
        // Sent as plain text because dump() could not produce it. The sender is still expected
        // among the authenticated connections below, so a broken message does not end its session.
        sender.sendText("{not json");
        QCOMPARE(jsonText(sender.next()["error"]["code"]), "invalid_json");

        // Messages, delivered or refused, leave no log lines at the default level.
        QCOMPARE(relay.log().count('\n'), logLines);

        const auto page = fetch(m_network, relay.adminUrl("/metrics"));
        QCOMPARE(page.status, 200);
        auto values = samples(page.body);
        // The two registrations left two authenticated connections, and the refused client stays
        // open as handshaking. Three messages were relayed and delivered; the offline one and the
        // broken one appear only under their refusal codes. Counters expected to be 0 must be on
        // the page as well.
        const std::map<std::string, double> expected{
            {"quill_relay_connections{state=\"handshaking\"}", 1}, // the refused registration's connection
            {"quill_relay_connections{state=\"authenticated\"}", 2},
            {"quill_relay_messages_relayed_total", 3},
            {"quill_relay_messages_delivered_total", 3},
            {"quill_relay_refused_total{code=\"recipient_offline\"}", 1},
            {"quill_relay_refused_total{code=\"too_many_registrations\"}", 1},
            {"quill_relay_refused_total{code=\"invalid_json\"}", 1},
            {"quill_relay_refused_total{code=\"rate_limited\"}", 0},
            {"quill_relay_refused_total{code=\"other\"}", 0},
            {"quill_relay_registrations_total", 2},
            {"quill_relay_registrations_limited_total", 1},
            {"quill_relay_received_bytes_total", static_cast<double>(bytesIn)},
            {"quill_relay_sent_bytes_total", static_cast<double>(bytesOut)},
            {"quill_relay_queue_overloads_total", 0},
            {"quill_relay_cluster_forwards_total", 0},
            {"quill_relay_store_up", 1},
            {"quill_relay_draining", 0},
        };
        for (const auto& [name, value] : expected) {
            // Presence is checked first, because values[name] would add a missing name with 0 and
            // a missing zero counter would then pass.
            QVERIFY2(values.count(name) == 1, name.c_str());
            // Exact comparison is right here: counts of this size are whole numbers that a double
            // holds exactly.
            QVERIFY2(values[name] == value, qPrintable(QStringLiteral("%1 is %2, not %3")
                                                           .arg(QString::fromStdString(name))
                                                           .arg(values[name])
                                                           .arg(value)));
        }
        QVERIFY2(values.count("quill_relay_cluster_up") == 0, "a relay on its own has no cluster link");
        for (const auto* name : {"process_cpu_seconds_total", "process_resident_memory_bytes",
                                 "process_virtual_memory_bytes", "process_open_fds", "process_max_fds"}) {
            // These values vary from run to run, so any amount above zero will do; a missing name
            // reads as 0 and fails.
            QVERIFY2(values[name] > 0, name);
        }

        // A connection that ends leaves the gauge.
        QVERIFY(refused.client->isConnected());
        refused.client.reset();
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The page is fetched again until the gauge falls, as the relay learns of the
                // close some time after the reset.
                values = samples(fetch(m_network, relay.adminUrl("/metrics")).body);
                return values["quill_relay_connections{state=\"handshaking\"}"] == 0;
            },
            10000));
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }

    void adminPagesAnswer_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("alive") << "/healthz" << QByteArray("GET") << 200 << QByteArray("ok\n");
        QTest::newRow("ready") << "/readyz" << QByteArray("GET") << 200 << QByteArray("ready\n");
        // The query is not part of the path that is looked up.
        QTest::newRow("probe with a query")
            << "/readyz?verbose=1" << QByteArray("GET") << 200 << QByteArray("ready\n");
        // HEAD gets the status of the GET but no body.
        QTest::newRow("head") << "/healthz" << QByteArray("HEAD") << 200 << QByteArray();
        // The WebSocket path exists on the public port only; the admin address does not know it.
        QTest::newRow("unknown path")
            << "/api/v1/ws" << QByteArray("GET") << 404 << QByteArray("not found\n");
        QTest::newRow("not a GET") << "/metrics" << QByteArray("POST") << 405 << QByteArray("GET only\n");
    }

    void adminPagesAnswer() {
        QFETCH(QString, path);
        QFETCH(QByteArray, verb);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        RelayProcess relay;
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        const auto answer = fetch(m_network, relay.adminUrl(path), verb);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, body);
    }

    void publicPortServesNoAdminPage() {
        RelayProcess relay;
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        // Asked over TLS at the public address, the admin paths must look like any unknown path.
        for (const auto* path : {"/metrics", "/healthz", "/readyz"}) {
            QCOMPARE(fetch(m_network, relay.httpsUrl(path)).status, 404);
        }
    }

    void oversizedRequestIsRefused() {
        RelayProcess relay;
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        // A bare socket sends the request exactly as written and shows the raw answer, including
        // when the relay closes.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), relay.adminPort());
        QVERIFY(socket.waitForConnected(5000));
        // The filler value alone has 8192 bytes, so the whole head is larger than that.
        socket.write("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Filler: " + QByteArray(8192, 'a') + "\r\n\r\n");
        // Once the relay has closed, the answer is complete and can still be read from the
        // socket's buffer.
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000));
        QVERIFY2(socket.readAll().startsWith("HTTP/1.1 431"), "431 Request Header Fields Too Large");
        // The relay goes on answering.
        QCOMPARE(fetch(m_network, relay.adminUrl("/healthz")).status, 200);
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }

    void answersWhileSilentConnectionsHoldTheAddress_data() {
        QTest::addColumn<bool>("fromTheProbesAddress");
        QTest::newRow("from other addresses") << false;
        QTest::newRow("from the probe's address too") << true;
    }

    // More silent connections than the address takes, opened again as they are dropped.
    void answersWhileSilentConnectionsHoldTheAddress() {
        QFETCH(bool, fromTheProbesAddress);
        RelayProcess relay;
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto sources = ReopeningFlood::loopbackSources(3, 6);
        if (fromTheProbesAddress) {
            sources.push_back("127.0.0.1");
        }
        int answered = 0;
        {
            // The flood lives only in this block, so it has ended before the relay is asked to
            // stop.
            ReopeningFlood flood(relay.adminPort(), sources, 6);
            // Probing starts only after 60 connections have been opened, so that the address is
            // already under load.
            QVERIFY(QTest::qWaitFor([&] { return flood.opened() >= 60; }, 20000));
            for (int probe = 0; probe < 20; ++probe) {
                QTcpSocket socket;
                socket.connectToHost(QStringLiteral("127.0.0.1"), relay.adminPort());
                if (!socket.waitForConnected(5000)) {
                    // A probe that cannot connect counts as unanswered; the loop goes on, and the
                    // comparison at the end shows how many got through.
                    continue;
                }
                socket.write("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
                // Every answer ends its connection.
                (void)QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
                const auto answer = socket.readAll();
                // The condition adds 1 or 0. The status, the closing header and the exact body
                // must all be right, so an answer cut short does not count.
                answered += answer.startsWith("HTTP/1.1 200") &&
                            answer.contains("\r\nConnection: close\r\n") && answer.endsWith("\r\n\r\nok\n");
            }
        }
        QCOMPARE(answered, 20);
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }
};

QTEST_GUILESS_MAIN(RelayAdminTest)
#include "relay_admin_test.moc"
