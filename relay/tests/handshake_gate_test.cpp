// The gate for connections on their way in: counted per source (an IPv4 address, an IPv6 /64, an IPv4-mapped
// address as its IPv4) and in total, and every place given back once.
#include "server/handshake_gate.h"

#include <QTest>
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
        QTest::newRow("the total over all sources")
            << QStringList{"10.0.0.1", "10.0.0.2", "2001:db8::1", "10.0.0.3"} << 3u << "+++-";
    }

    void countsBySourceAndInTotal() {
        QFETCH(QStringList, addresses);
        QFETCH(unsigned, total);
        QFETCH(QString, admitted);
        HandshakeGate gate({total, 2});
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
