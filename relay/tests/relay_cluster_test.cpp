// Three relay nodes sharing a Redis and a PostgreSQL of the test's own: a device registered on one node is
// known on all, codes cross nodes, a newer connection anywhere replaces the older, and the cluster lives
// through a node killed and Redis restarted.
#include "code_flow.h"
#include "engine_servers.h"

#include <QTest>
#include <array>
#include <set>

// Drives three relay processes, A to C, through real client connections and judges them by the
// frames, close codes and log lines they produce. The cluster starts once and the test functions
// share it, while each function connects devices of its own. A typical case sends from a device on
// one node, reads the forwarded frame at a device on another and then the answer at the sender. Qt
// runs the functions in the order they are declared. The one that kills node B empties that node's
// slot, so nothing that uses node('B') may come after it.
class RelayClusterTest : public QObject {
    Q_OBJECT

public:
    RelayClusterTest(RedisServer& redis, PostgresServer& postgres)
        : m_redis(redis)
        , m_postgres(postgres) {}

private:
    // Both servers are only referenced, so whoever constructs the test must keep them alive longer
    // than it. The Redis behind m_redis is stopped and started again by redisRestartIsSurvived.
    RedisServer& m_redis;
    PostgresServer& m_postgres;
    // Slots 0 to 2 hold nodes A to C. A slot is null before initTestCase has filled it, and slot 1
    // is null again after the last test.
    std::array<std::unique_ptr<RelayProcess>, 3> m_nodes;

    // Turns a letter into a slot, so 'C' - 'A' = 2 gives m_nodes[2]. Neither the range nor the
    // pointer is checked: pass only 'A', 'B' or 'C', and only while that slot is filled.
    RelayProcess& node(char name) { return *m_nodes[static_cast<std::size_t>(name - 'A')]; }

    // Each node gets the same Redis and PostgreSQL, so a node that a test starts for itself shares
    // state with the three in m_nodes. Callers check the result for null to notice a failed start.
    std::unique_ptr<RelayProcess> startNode(const QStringList& flags = {}) {
        return startClusterNode(m_redis, m_postgres, flags);
    }

    /// A code that must arrive: received with the sender's UID and acknowledged under its id.
    static bool delivered(ConnectedDevice& from, ConnectedDevice& to, const std::string& id) {
        from.client->send(sendMessage(id, to.uid, Json::parse(qrPayload)));
        // Both ends are read before anything is judged, so a wrong frame at the receiver does not
        // leave the sender's answer behind for the next read.
        const auto message = to.client->next(10000);
        const auto ack = from.client->next(10000);
        // The acknowledgement is compared as a whole object, so an extra member fails it. Of the
        // message only the id and the sender count here; codeCrossesNodes checks the payload.
        const bool ok = message.value("id", "") == id && message.value("from", "") == from.uid &&
                        ack == Json{{"type", "relay.delivered"}, {"id", id}};
        if (!ok) {
            // The caller sees only a bool, so both frames are printed to show which end went
            // wrong.
            qWarning("%s / %s", message.dump().c_str(), ack.dump().c_str());
        }
        return ok;
    }

private Q_SLOTS:
    void initTestCase() {
        for (auto& relay : m_nodes) {
            relay = startNode();
            // A failure here makes Qt skip the test functions, and the later slots stay null.
            QVERIFY(relay);
        }
    }

    void cleanupTestCase() {
        for (auto& relay : m_nodes) {
            // The slot is null if its node failed to start or was killed by the last test.
            if (relay) {
                relay->stop();
                // Read after the stop, so that what the node logs while shutting down is searched
                // too.
                const auto log = relay->log();
                QVERIFY2(!log.contains(m_redis.password().toUtf8()), "Redis password in the log");
                QVERIFY2(!log.contains(m_postgres.password().toUtf8()), "PostgreSQL password in the log");
            }
        }
    }

    // The token comes from node A, yet node B must accept it and answer with the same UID, so the
    // check cannot rest on what A alone knows. With an "x" in front it is a token that was never
    // given out, and node C must refuse it.
    void registeredOnOneNodeAuthenticatesOnAnother() {
        auto device = connectNewDevice(node('A'));
        QVERIFY(!device.uid.empty());
        RelayTestClient onB;
        QVERIFY(onB.open(node('B')));
        const auto ready = onB.authenticate(device.token);
        QCOMPARE(jsonText(ready["type"]), "relay.ready");
        QCOMPARE(jsonText(ready["uid"]), QString::fromStdString(device.uid));
        RelayTestClient unknown;
        QVERIFY(unknown.open(node('C')));
        QCOMPARE(jsonText(unknown.authenticate("x" + device.token)["error"]["code"]),
                 "authentication_failed");
    }

    void codeCrossesNodes_data() {
        QTest::addColumn<QString>("members");   // of the "relay.send" after "type","id","to"
        QTest::addColumn<QString>("forwarded"); // what follows "from" in the "relay.message"
        // A members fragment starts with a comma, as it is appended right after "to", and the test
        // adds the closing brace. A forwarded fragment brings its own brace, which is why "no
        // payload" is an empty string on one side and a lone "}" on the other.
        QTest::newRow("code payload") << ",\"payload\":" + QString::fromStdString(qrPayload)
                                      << ",\"payload\":" + QString::fromStdString(qrPayload) + "}";
        // The row's "from" is a UID other than the sender's. The receiver must see the real
        // sender's UID, and see it once.
        QTest::newRow("forged from is replaced")
            << R"(,"from":"0f8fad5b-d9cb-469f-a165-70867728950e","payload":1)"
            << R"(,"payload":1})";
        QTest::newRow("no payload") << ""
                                    << "}";
        QTest::newRow("payload with spaces and escapes") << R"(,"payload": {"a" : [1, 2.5, "\u0416\n"]})"
                                                         << R"(,"payload":{"a":[1,2.5,"Ж\n"]}})";
    }

    void codeCrossesNodes() {
        QFETCH(QString, members);
        QFETCH(QString, forwarded);
        auto sender = connectNewDevice(node('A'));
        auto receiver = connectNewDevice(node('C'));
        QVERIFY(!sender.uid.empty() && !receiver.uid.empty());
        // The UID is sent in upper case, so this also proves that a receiver on another node is
        // found whatever the letter case.
        const auto frame = QStringLiteral(R"({"type":"relay.send","id":"x-1","to":"%1")")
                               .arg(QString::fromStdString(receiver.uid).toUpper()) +
                           members + "}";
        sender.client->sendText(frame.toStdString());
        // Compared as text and not as parsed JSON, so member order and spacing count. A timeout
        // shows up as "(nothing)" in the failure message.
        QCOMPARE(QString::fromStdString(receiver.client->nextText(10000).value_or("(nothing)")),
                 QStringLiteral(R"({"type":"relay.message","id":"x-1","from":"%1")")
                         .arg(QString::fromStdString(sender.uid)) +
                     forwarded);
        QCOMPARE(QString::fromStdString(sender.client->nextText(10000).value_or("(nothing)")),
                 R"({"type":"relay.delivered","id":"x-1"})");
    }

    void burstCrossesNodesInOrder() {
        auto sender = connectNewDevice(node('B'));
        auto receiver = connectNewDevice(node('A'));
        QVERIFY(!sender.uid.empty() && !receiver.uid.empty());
        const int count = 35; // within the connection's burst allowance (--rate-burst 40)
        for (int i = 0; i < count; ++i) {
            sender.client->send(sendMessage("b-" + std::to_string(i), receiver.uid, i));
        }
        for (int i = 0; i < count; ++i) {
            // Order is checked at the receiver: the ids must arrive as b-0, b-1 and so on up to
            // b-34.
            QCOMPARE(jsonText(receiver.client->next(10000)["id"]), QStringLiteral("b-%1").arg(i));
        }
        // The order of the acknowledgements is left open, so their ids go into a set. 35 answers
        // that give 35 different ids mean that none was acknowledged twice and none left out.
        std::set<std::string> acknowledged;
        for (int i = 0; i < count; ++i) {
            const auto ack = sender.client->next(10000);
            QCOMPARE(jsonText(ack["type"]), "relay.delivered");
            acknowledged.insert(ack.value("id", ""));
        }
        QCOMPARE(acknowledged.size(), std::size_t(count));
    }

    void offlineReceiverGivesErrorWithId_data() {
        QTest::addColumn<bool>("registered");
        QTest::newRow("registered on another node, disconnected") << true;
        QTest::newRow("never registered") << false;
    }

    void offlineReceiverGivesErrorWithId() {
        QFETCH(bool, registered);
        auto sender = connectNewDevice(node('A'));
        QVERIFY(!sender.uid.empty());
        // The target of the "never registered" row: a well-formed UID that this test has not
        // registered. The other row overwrites it.
        std::string target = "0f8fad5b-d9cb-469f-a165-70867728950e";
        if (registered) {
            auto gone = connectNewDevice(node('B'));
            QVERIFY(!gone.uid.empty());
            target = gone.uid;
            // A delivery that works first shows that the route to node B existed, so the later
            // refusal comes from the disconnect.
            QVERIFY(delivered(sender, gone, "before"));
            gone.client.reset();
            // Dropping the client closes only this end. Node B notices a little later, and a code
            // sent before that could still meet the old session, so the test waits for the log
            // line that names this UID.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return node('B').log().contains(QByteArray("\"session_closed\",\"uid\":\"") +
                                                    target.c_str());
                },
                10000));
        }
        sender.client->send(sendMessage("off-1", target, Json::parse(qrPayload)));
        const auto error = sender.client->next(10000);
        // The names are compared in order, so the error must have exactly these three members,
        // with the id last.
        QCOMPARE(memberNames(error), "type,error,id");
        QCOMPARE(jsonText(error["error"]["code"]), "recipient_offline");
        QVERIFY(!error["error"]["message"].get<std::string>().empty());
        QCOMPARE(jsonText(error["id"]), "off-1");
    }

    void newerConnectionOnAnotherNodeReplacesOlder() {
        auto sender = connectNewDevice(node('C'));
        auto receiver = connectNewDevice(node('A'));
        QVERIFY(!sender.uid.empty() && !receiver.uid.empty());
        // Sends through node A first, so the second delivery has to follow the device from there
        // to node B.
        QVERIFY(delivered(sender, receiver, "to-first"));

        auto second = reconnect(node('B'), receiver);
        QVERIFY(second);
        QVERIFY(receiver.client->waitDisconnected());
        // 4000 is the close code for a replaced connection, the same one a single relay gives in
        // the forwarding test.
        QCOMPARE(receiver.client->closeCode(), 4000);

        // Codes now reach the newer connection, on its node.
        ConnectedDevice moved{std::move(second), receiver.uid, receiver.token};
        QVERIFY(delivered(sender, moved, "to-second"));
    }

    void registrationCountIsShared() {
        // With no source exempt, the test's own local connections count towards the limit of 3.
        const QStringList limited{"--register-limit", "3", "--register-limit-exempt", "none"};
        auto first = startNode(limited);
        auto second = startNode(limited);
        QVERIFY(first && second);
        std::vector<ConnectedDevice> devices;
        // First, second, first: one node takes two registrations and the other takes one. Neither
        // reaches 3 alone, so the refusals that follow from both can only come from a common
        // count.
        for (auto* relay : {first.get(), second.get(), first.get()}) {
            devices.push_back(connectNewDevice(*relay));
            QVERIFY(!devices.back().uid.empty());
        }
        for (auto* relay : {second.get(), first.get()}) {
            RelayTestClient refused;
            QVERIFY(refused.open(*relay));
            const auto error = refused.registerDevice();
            QCOMPARE(jsonText(error["type"]), "relay.error");
            QCOMPARE(jsonText(error["error"]["code"]), "too_many_registrations");
            QVERIFY(!error["error"]["message"].get<std::string>().empty());
        }
        // The second node refused exactly one registration, so one line is expected. The wait
        // allows for the line being written after the client has its answer.
        QVERIFY(QTest::qWaitFor([&] { return second->eventCount("registration_limited") == 1; }, 5000));
        for (const auto& line : second->log().split('\n')) {
            if (line.contains("\"registration_limited\"")) {
                // The line must name a source but must not show the client's address as it is.
                QVERIFY2(line.contains("\"source\":\"") && !line.contains("127.0.0.1"), line.constData());
            }
        }
        QVERIFY(first->stop() && second->stop());
    }

    void redisRestartIsSurvived() {
        auto localSender = connectNewDevice(node('A'));
        auto localReceiver = connectNewDevice(node('A'));
        auto remote = connectNewDevice(node('C'));
        QVERIFY(!localSender.uid.empty() && !localReceiver.uid.empty() && !remote.uid.empty());
        // The nodes have been running since initTestCase and their logs only grow. The waits below
        // therefore look for a count higher than this one, so an earlier event cannot satisfy
        // them.
        const auto unavailableBefore = node('A').eventCount("cluster_unavailable");
        std::array<int, 3> availableBefore{};
        for (char name : {'A', 'B', 'C'}) {
            availableBefore[static_cast<std::size_t>(name - 'A')] =
                node(name).eventCount("cluster_available");
        }

        m_redis.stop();
        // Until node A has noticed the loss, the answer to a code for another node is not settled,
        // so the sends wait for this event.
        QVERIFY(QTest::qWaitFor(
            [&] { return node('A').eventCount("cluster_unavailable") > unavailableBefore; }, 20000));
        // This node's own connections go on; a code for another node is refused with a clear error.
        QVERIFY(delivered(localSender, localReceiver, "while-down-local"));
        localSender.client->send(sendMessage("while-down-remote", remote.uid, 1));
        const auto error = localSender.client->next(10000);
        QCOMPARE(jsonText(error["error"]["code"]), "routing_unavailable");
        QCOMPARE(jsonText(error["id"]), "while-down-remote");
        // A device that connects meanwhile is registered (PostgreSQL is up) and found once Redis is back.
        auto latecomer = connectNewDevice(node('C'));
        QVERIFY(!latecomer.uid.empty());

        QVERIFY2(m_redis.start(), qPrintable(m_redis.errorText()));
        // The nodes come back independently, so each is waited for on its own before codes cross
        // between them.
        for (char name : {'A', 'B', 'C'}) {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return node(name).eventCount("cluster_available") >
                           availableBefore[static_cast<std::size_t>(name - 'A')];
                },
                30000));
        }
        // Three cases after the outage: a device that was connected all along, one that connected
        // during it, and the way back from node C to node A.
        QVERIFY(delivered(localSender, remote, "after-restart"));
        QVERIFY(delivered(localSender, latecomer, "to-latecomer"));
        QVERIFY(delivered(remote, localReceiver, "back-again"));
        // None of the three was reconnected by the test, so these are still the connections opened
        // before Redis stopped.
        QVERIFY(localSender.client->isConnected() && localReceiver.client->isConnected() &&
                remote.client->isConnected());
    }

    void killedNodesDevicesMoveOnWithoutLoss() {
        std::vector<Flow> flows(3);
        for (auto& flow : flows) {
            flow.sender = connectNewDevice(node('C'));
            flow.receiver = connectNewDevice(node('B'));
            QVERIFY(!flow.sender.uid.empty() && !flow.receiver.uid.empty());
        }
        // One round sends a code on each flow, gives the answers 20 ms to arrive and then collects
        // them. The three calls, 25, 10 and 25 rounds, make 60 codes per flow.
        const auto run = [&](int rounds) {
            for (int round = 0; round < rounds; ++round) {
                for (auto& flow : flows) {
                    flow.sendOne();
                }
                QTest::qWait(20);
                for (auto& flow : flows) {
                    flow.collect();
                }
            }
        };
        run(25);
        node('B').kill();
        for (auto& flow : flows) {
            QVERIFY(flow.receiver.client->waitDisconnected());
            // Takes in what reached the old connection before it broke. The client object is
            // replaced below, and frames not yet collected would go with it.
            flow.collect();
        }
        run(10); // sent while the receivers are not connected anywhere
        std::vector<std::size_t> acknowledgedBefore;
        for (auto& flow : flows) {
            flow.collect();
            flow.receiver.client = reconnect(node('A'), flow.receiver);
            QVERIFY(flow.receiver.client);
            // The mark for the last check: acknowledgements above this number were collected after
            // the receiver moved to node A.
            acknowledgedBefore.push_back(flow.acknowledged.size());
        }
        run(25);
        // Every message gets an answer; none acknowledged may be missing at its receiver.
        QVERIFY(QTest::qWaitFor(
            [&] {
                bool settled = true;
                for (auto& flow : flows) {
                    flow.collect();
                    // A flow is settled once each code sent has one of the two answers, for
                    // example 48 acknowledged and 12 refused out of 60.
                    settled = settled && flow.acknowledged.size() + flow.refused.size() == flow.sent.size();
                }
                return settled;
            },
            30000));
        for (std::size_t i = 0; i < flows.size(); ++i) {
            const auto& flow = flows[i];
            qInfo("flow %zu: %zu sent, %zu acknowledged (%zu after moving), %zu refused, %zu received", i,
                  flow.sent.size(), flow.acknowledged.size(),
                  flow.acknowledged.size() - acknowledgedBefore[i], flow.refused.size(),
                  flow.received.size());
            for (const auto& id : flow.acknowledged) {
                QVERIFY2(flow.received.count(id) == 1, id.c_str());
            }
            // Of the 25 codes sent after the move at least 20 must get through, so a cluster that
            // merely refuses everything cannot pass.
            QVERIFY2(flow.acknowledged.size() >= acknowledgedBefore[i] + 20,
                     qPrintable(QStringLiteral("%1 acknowledged after moving")
                                    .arg(flow.acknowledged.size() - acknowledgedBefore[i])));
        }
        m_nodes[1].reset(); // killed: nothing left to stop
    }
};

int main(int argc, char** argv) {
    // The test class has no default constructor, so Qt's usual main macros cannot create it.
    // runWithEngines provides the two servers that its constructor takes.
    return runWithEngines<RelayClusterTest>(argc, argv);
}

#include "relay_cluster_test.moc"
