// A node of a cluster stopped with SIGTERM while codes flow: its clients are closed with 1001 and move to the
// other node, every code acknowledged arrives exactly once, and the node exits by itself.
#include "code_flow.h"
#include "engine_servers.h"

#include <QDateTime>
#include <QTest>
#include <csignal>
#include <map>

namespace {

/// One end of a flow: which node it is on, and the close code it got when that node went away.
struct End {
    ConnectedDevice* device;
    RelayProcess* node;
    int closeCode = 0;
};

/// When the relay logged this event (its first line of it).
QDateTime eventTime(const QByteArray& log, const QByteArray& event) {
    for (const auto& line : log.split('\n')) {
        if (line.contains("\"event\":\"" + event + "\"")) {
            const auto entry = Json::parse(line.toStdString(), nullptr, false);
            return QDateTime::fromString(QString::fromStdString(entry.value("ts", "")), Qt::ISODateWithMs);
        }
    }
    return {};
}

} // namespace

class RelayDrainTest : public QObject {
    Q_OBJECT

public:
    RelayDrainTest(RedisServer& redis, PostgresServer& postgres)
        : m_redis(redis)
        , m_postgres(postgres) {}

private:
    RedisServer& m_redis;
    PostgresServer& m_postgres;

private Q_SLOTS:
    void stoppedNodesClientsMoveOnWithoutLoss() {
        // Sends run faster than a client's everyday rate limit, which is not what is tested here.
        const QStringList flags{"--rate-limit", "1000", "--rate-burst", "1000"};
        auto a = startClusterNode(m_redis, m_postgres, flags);
        auto b = startClusterNode(m_redis, m_postgres, flags);
        QVERIFY(a && b);
        // Two flows each way between the nodes: 4 flows of 50 codes.
        constexpr int flowCount = 4;
        constexpr int rounds = 50;
        std::vector<Flow> flows(flowCount);
        std::vector<End> ends;
        for (int i = 0; i < flowCount; ++i) {
            auto& senderNode = i % 2 == 0 ? *a : *b;
            auto& receiverNode = i % 2 == 0 ? *b : *a;
            flows[i].sender = connectNewDevice(senderNode);
            flows[i].receiver = connectNewDevice(receiverNode);
            QVERIFY(!flows[i].sender.uid.empty() && !flows[i].receiver.uid.empty());
            ends.push_back({&flows[i].sender, &senderNode});
            ends.push_back({&flows[i].receiver, &receiverNode});
        }
        // Sends whose connection closed before they were answered: never acknowledged, so the app retries.
        std::map<std::string, int> unansweredAtClose;
        std::vector<std::set<std::string>> answeredOrDropped(flowCount);

        int moved = 0;
        for (int round = 0; round < rounds; ++round) {
            if (round == rounds / 2) {
                a->sendSignal(SIGTERM);
            }
            for (int i = 0; i < flowCount; ++i) {
                auto& flow = flows[i];
                flow.collect();
                for (auto* end : {&ends[2 * i], &ends[2 * i + 1]}) {
                    if (end->device->client->isConnected()) {
                        continue;
                    }
                    // What a client does when its node goes away: reconnect, here to the other node.
                    end->closeCode = end->device->client->closeCode();
                    if (end->device == &flow.sender) {
                        for (const auto& id : flow.sent) {
                            if (!flow.acknowledged.count(id) && !flow.refused.count(id)) {
                                ++unansweredAtClose[id];
                                answeredOrDropped[i].insert(id);
                            }
                        }
                    }
                    end->device->client = reconnect(*b, *end->device);
                    QVERIFY(end->device->client);
                    end->node = b.get();
                    ++moved;
                }
                flow.sendOne();
            }
            QTest::qWait(30);
        }
        QVERIFY2(a->waitForExit(20000), a->log().right(3000).constData());
        const auto exitMs = eventTime(a->log(), "stopping").msecsTo(eventTime(a->log(), "stopped"));

        // Every send still on a connection is answered, delivered or not.
        QVERIFY(QTest::qWaitFor(
            [&] {
                bool settled = true;
                for (int i = 0; i < flowCount; ++i) {
                    auto& flow = flows[i];
                    flow.collect();
                    for (const auto& id : flow.sent) {
                        if (flow.acknowledged.count(id) || flow.refused.count(id)) {
                            answeredOrDropped[i].insert(id);
                        }
                    }
                    settled = settled && answeredOrDropped[i].size() == flow.sent.size();
                }
                return settled;
            },
            30000));
        QCOMPARE(moved, flowCount); // the end of each flow that was on node A
        for (const auto& end : ends) {
            QCOMPARE(end.node, b.get());
        }
        for (const auto& end : ends) {
            QVERIFY2(end.closeCode == 0 || end.closeCode == 1001, qPrintable(QString::number(end.closeCode)));
        }
        QVERIFY(std::count_if(ends.begin(), ends.end(),
                              [](const End& end) { return end.closeCode == 1001; }) == flowCount);
        std::size_t sent = 0, acknowledged = 0, refused = 0, received = 0;
        for (const auto& flow : flows) {
            for (const auto& id : flow.acknowledged) {
                QVERIFY2(flow.received.count(id) == 1, id.c_str());
            }
            for (const auto& id : flow.sent) {
                QVERIFY2(flow.received.count(id) <= 1, id.c_str());
            }
            sent += flow.sent.size();
            acknowledged += flow.acknowledged.size();
            refused += flow.refused.size();
            received += flow.received.size();
        }
        qInfo("%zu codes sent, %zu acknowledged, %zu refused, %zu unanswered at close, %zu received; node A "
              "stopped %lld ms after SIGTERM",
              sent, acknowledged, refused, unansweredAtClose.size(), received,
              static_cast<long long>(exitMs));
        QCOMPARE(sent, std::size_t(flowCount * rounds));
        QVERIFY2(a->log().contains("\"event\":\"stopped\""), a->log().right(2000).constData());
        QVERIFY2(b->stop(), b->log().right(3000).constData());
    }
};

int main(int argc, char** argv) {
    return runWithEngines<RelayDrainTest>(argc, argv);
}

#include "relay_drain_test.moc"
