// The gate for connections on their way in: counted per source (an IPv4 address, an IPv6 /64, an IPv4-mapped
// address as its IPv4), per IPv6 /48 and in total, and every place given back once; a full gate makes room by
// resetting the oldest connection of the source holding the most.
#include "server/handshake_gate.h"

#include <QTest>
#include <string>
#include <vector>

using namespace quill::relay;

class HandshakeGateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void countsBySourceAndInTotal_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<unsigned>("total");
        QTest::addColumn<QString>("admitted"); // '+' or '-' for each address in turn
        QTest::newRow("IPv4 by address")
            << QStringList{"10.0.0.1", "10.0.0.1", "10.0.0.1", "10.0.0.2"} << 10u << "++-+";
        QTest::newRow("IPv6 by its /64")
            << QStringList{"2001:db8::1", "2001:db8::ffff:2", "2001:db8::3", "2001:db8:0:1::1"} << 10u
            << "++-+";
        QTest::newRow("IPv4-mapped as its IPv4")
            << QStringList{"::ffff:10.0.0.1", "10.0.0.1", "::ffff:10.0.0.1", "::ffff:10.0.0.2"} << 10u
            << "++-+";
        QTest::newRow("the total, one each: no source holds more than the newcomer's")
            << QStringList{"10.0.0.1", "10.0.0.2", "2001:db8::1", "10.0.0.1"} << 3u << "+++-";
        QTest::newRow("IPv6 /64s of one /48 within its looser limit")
            << QStringList{"2001:db8:0:1::1", "2001:db8:0:2::1", "2001:db8:0:3::1", "2001:db8:0:4::1",
                           "2001:db8:1::1"}
            << 10u << "+++-+";
    }

    void countsBySourceAndInTotal() {
        QFETCH(QStringList, addresses);
        QFETCH(unsigned, total);
        QFETCH(QString, admitted);
        HandshakeGate gate({total, 2, 3});
        std::vector<HandshakeGate::Pass> passes;
        QString outcome;
        for (const auto& address : addresses) {
            auto pass = gate.enter(boost::asio::ip::make_address(address.toStdString()));
            outcome += pass ? '+' : '-';
            passes.push_back(std::move(pass));
        }
        QCOMPARE(outcome, admitted);
        QCOMPARE(gate.takeRefused().count(), std::uint64_t(admitted.count('-')));
        QCOMPARE(gate.takeRefused().count(), std::uint64_t{0});
    }

    void fullGateResetsTheFullestSourcesOldest_data() {
        QTest::addColumn<bool>("sourceMakesRoom");
        QTest::newRow("a source at its limit is refused") << false;
        QTest::newRow("a source at its limit resets its own oldest") << true;
    }

    void fullGateResetsTheFullestSourcesOldest() {
        QFETCH(bool, sourceMakesRoom);
        HandshakeGate gate({5, 3, 128, std::chrono::milliseconds(3000), sourceMakesRoom});
        std::vector<std::string> resets;
        std::vector<std::pair<std::string, HandshakeGate::Pass>> passes;
        const auto enter = [&](const char* address, const std::string& name) {
            auto pass = gate.enter(boost::asio::ip::make_address(address));
            if (pass) {
                QVERIFY(pass.onReset([&resets, name] { resets.push_back(name); }));
            }
            passes.emplace_back(name, std::move(pass));
        };
        for (const auto* name : {"a1", "a2", "a3"}) {
            enter("10.0.0.1", name);
        }
        enter("10.0.0.2", "b1");
        enter("10.0.0.1", "a4"); // over its source's limit
        QCOMPARE(passes.back().second.operator bool(), sourceMakesRoom);
        QCOMPARE(resets, sourceMakesRoom ? std::vector<std::string>{"a1"} : std::vector<std::string>{});
        resets.clear();
        enter("10.0.0.3", "c1"); // the total reached only now when a4 was refused
        enter("10.0.0.4", "d1"); // full: the oldest of the source holding three goes
        QVERIFY(passes.back().second);
        QVERIFY(passes.back().second.madeRoom());
        QCOMPARE(resets, std::vector<std::string>{sourceMakesRoom ? "a2" : "a1"});
        QCOMPARE(gate.count(), 5u);

        // A newcomer whose source holds as many as the fullest is refused instead, or resets its own oldest.
        resets.clear();
        enter("10.0.0.1", "a5");
        QCOMPARE(passes.back().second.operator bool(), sourceMakesRoom);
        QCOMPARE(resets, sourceMakesRoom ? std::vector<std::string>{"a3"} : std::vector<std::string>{});

        // A reset connection's place is gone: it cannot set a new reset, and ending it gives nothing back
        // twice.
        auto& first = passes[sourceMakesRoom ? 1 : 0].second;
        QVERIFY(!first.onReset([] {}));
        first.release();
        QCOMPARE(gate.count(), 5u);
        for (auto& [name, pass] : passes) {
            pass.release();
        }
        QCOMPARE(gate.count(), 0u);
        const auto refused = gate.takeRefused();
        QCOMPARE(refused.overTotal, std::uint64_t{2});
        QCOMPARE(refused.overSource, std::uint64_t{1});
    }

    void crowdedFromHalfFull() {
        HandshakeGate gate({4, 4});
        const auto address = boost::asio::ip::make_address("192.0.2.7");
        auto first = gate.enter(address);
        auto second = gate.enter(address);
        auto third = gate.enter(address);
        QVERIFY(!first.crowded());
        QVERIFY(!second.crowded());
        QVERIFY(third.crowded());
    }

    void passGivesItsPlaceBackOnce() {
        HandshakeGate gate({10, 1});
        const auto address = boost::asio::ip::make_address("192.0.2.7");
        auto pass = gate.enter(address);
        QVERIFY(pass);
        QVERIFY(!gate.enter(address));
        auto moved = std::move(pass);
        pass.release(); // the moved-from pass holds no place
        QCOMPARE(gate.count(), 1u);
        moved.release();
        moved.release();
        QCOMPARE(gate.count(), 0u);
        QVERIFY(gate.enter(address));
    }
};

QTEST_APPLESS_MAIN(HandshakeGateTest)
#include "handshake_gate_test.moc"
