// New devices per source address: the one past the limit is refused, the allowance comes back with time,
// exempt networks are not counted, and the log names the source by a hash only.
#include "relay_test_client.h"

#include <QTest>

namespace {

/// Registers one device on a connection of its own; the answer.
Json registerOnce(const RelayProcess& relay) {
    RelayTestClient client;
    if (!client.open(relay)) {
        return {{"type", "(cannot connect)"}};
    }
    return client.registerDevice();
}

} // namespace

class RelayRegistrationLimitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void registrationPastTheLimitIsRefused() {
        RelayProcess relay(
            {"--register-limit", "3", "--register-window-s", "3600", "--register-limit-exempt", "none"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(jsonText(registerOnce(relay)["type"]), "relay.identity");
        }
        const auto refused = registerOnce(relay);
        QCOMPARE(memberNames(refused), "type,error");
        QCOMPARE(jsonText(refused["error"]["code"]), "too_many_registrations");
        QCOMPARE(jsonText(refused["error"]["message"]),
                 "Слишком много регистраций с этого адреса, повторите позже");

        // Trying again at once does not help: the allowance comes back only with time.
        auto again = connectNewDevice(relay);
        QVERIFY(again.uid.empty());
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());

        const auto log = relay.log();
        QCOMPARE(relay.eventCount("registration_limited"), 2);
        for (const auto& line : log.split('\n')) {
            if (line.contains("\"registration_limited\"") || line.contains("\"device_registered\"")) {
                QVERIFY2(line.contains("\"source\":\"") && !line.contains("127.0.0.1"), line.constData());
            }
        }
    }

    void authenticationIsNotLimited() {
        RelayProcess relay({"--register-limit", "1", "--register-limit-exempt", "none"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto device = connectNewDevice(relay);
        QVERIFY(!device.uid.empty());
        for (int i = 0; i < 3; ++i) {
            RelayTestClient again;
            QVERIFY(again.open(relay));
            QCOMPARE(jsonText(again.authenticate(device.token)["type"]), "relay.ready");
        }
        QCOMPARE(jsonText(registerOnce(relay)["error"]["code"]), "too_many_registrations");
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }

    void allowanceComesBackWithTime() {
        // Two per second: one comes back every half second.
        RelayProcess relay(
            {"--register-limit", "2", "--register-window-s", "1", "--register-limit-exempt", "none"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        QCOMPARE(jsonText(registerOnce(relay)["type"]), "relay.identity");
        QCOMPARE(jsonText(registerOnce(relay)["type"]), "relay.identity");
        QCOMPARE(jsonText(registerOnce(relay)["error"]["code"]), "too_many_registrations");
        QVERIFY(QTest::qWaitFor([&] { return registerOnce(relay).value("type", "") == "relay.identity"; },
                                10000));
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }

    void exemptNetworksAreNotCounted_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::newRow("loopback by default") << QStringList{"--register-limit", "2"};
        QTest::newRow("a listed network")
            << QStringList{"--register-limit", "2", "--register-limit-exempt", "10.0.0.0/8, 127.0.0.1"};
        QTest::newRow("no limit") << QStringList{"--register-limit", "0", "--register-limit-exempt", "none"};
    }

    void exemptNetworksAreNotCounted() {
        QFETCH(QStringList, flags);
        RelayProcess relay(flags);
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(jsonText(registerOnce(relay)["type"]), "relay.identity");
        }
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }
};

QTEST_GUILESS_MAIN(RelayRegistrationLimitTest)
#include "relay_registration_limit_test.moc"
