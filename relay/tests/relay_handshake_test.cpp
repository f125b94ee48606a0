// The first exchange on a relay connection, against the real relay over TLS.
#include "relay_test_client.h"

#include <QRegularExpression>
#include <QTest>

// Opens client connections to one running relay and checks how it answers what a client sends
// first: a registration, an authentication with a token, or something malformed. The relay is
// started before the first test and stopped after the last, so the tests share it and compare
// identities with ones they obtained themselves. The usual path is to register, take uid and
// auth_token from the answer, and present the token on another connection. Table-driven tests run
// once for each row of their _data function.
class RelayHandshakeTest : public QObject {
    Q_OBJECT

private:
    RelayProcess m_relay;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_relay.start(), qPrintable(m_relay.errorText())); }

    void cleanupTestCase() { QVERIFY2(m_relay.stop(), m_relay.log().right(3000).constData()); }

    void registerThenAuthenticate() {
        RelayTestClient first;
        QVERIFY(first.open(m_relay));
        const auto identity = first.registerDevice();
        // The joined names are compared as one string, so an added, missing or reordered member
        // fails too.
        QCOMPARE(memberNames(identity), "type,uid,auth_token,client_policy");
        QCOMPARE(jsonText(identity["type"]), "relay.identity");
        const auto uid = identity["uid"].get<std::string>();
        // A version 4 UUID in lower case: the third group starts with the version digit, the
        // fourth with 8, 9, a or b for the variant.
        QVERIFY2(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                     .match(QString::fromStdString(uid))
                     .hasMatch(),
                 uid.c_str());
        // At least 256 bits: 43 Base64url characters.
        const auto token = identity["auth_token"].get<std::string>();
        // Each character carries 6 bits: 43 give 258, while 42 would give only 252. Padding with =
        // does not match.
        QVERIFY2(QRegularExpression("^[A-Za-z0-9_-]{43,}$").match(QString::fromStdString(token)).hasMatch(),
                 token.c_str());
        // This relies on what registerDevice() sends by default: a build at or above the minimum
        // but below the latest.
        QCOMPARE(jsonText(identity["client_policy"]["status"]), "update_available");

        RelayTestClient other;
        QVERIFY(other.open(m_relay));
        const auto otherIdentity = other.registerDevice();
        QVERIFY(otherIdentity["uid"] != identity["uid"]);
        QVERIFY(otherIdentity["auth_token"] != identity["auth_token"]);

        RelayTestClient again;
        QVERIFY(again.open(m_relay));
        // The token works on a connection other than the one that issued it. Build 20 is sent this
        // time and the status becomes supported, so the policy follows the client object of the
        // current message, not the one given at registration.
        const auto ready = again.authenticate(token, clientObject("linux", "1.0.20", 20));
        QCOMPARE(memberNames(ready), "type,uid,client_policy");
        QCOMPARE(jsonText(ready["type"]), "relay.ready");
        QCOMPARE(jsonText(ready["uid"]), QString::fromStdString(uid));
        QCOMPARE(jsonText(ready["client_policy"]["status"]), "supported");
    }

    void unknownTokenIsRefused() {
        RelayTestClient client;
        QVERIFY(client.open(m_relay));
        // 44 characters from the Base64url alphabet, so it has the shape checked in
        // registerThenAuthenticate() and is refused as unknown, not as malformed.
        const auto answer = client.authenticate("bm90LWEtcmVhbC10b2tlbi1ub3QtYS1yZWFsLXRva2Vu");
        QCOMPARE(jsonText(answer["type"]), "relay.error");
        QCOMPARE(jsonText(answer["error"]["code"]), "authentication_failed");
        QVERIFY(!answer["error"]["message"].get<std::string>().empty());
        QVERIFY(!answer.contains("id"));
        // The installation then registers anew on the same connection.
        QCOMPARE(jsonText(client.registerDevice()["type"]), "relay.identity");
    }

    // The linux limits are a minimum of 10 and a latest of 20, with rows on both sides of each: 9
    // and 10, 19 and 20. If the limits change, the minimum expected at the end of
    // clientPolicyFollowsBuild() changes too.
    void clientPolicyFollowsBuild_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("build");
        QTest::addColumn<QString>("status");
        QTest::newRow("below minimum") << "linux" << 9 << "update_required";
        QTest::newRow("minimum") << "linux" << 10 << "update_available";
        QTest::newRow("below latest") << "linux" << 19 << "update_available";
        QTest::newRow("latest") << "linux" << 20 << "supported";
        QTest::newRow("newer than latest") << "linux" << 25 << "supported";
        // Build 1 is below the linux minimum, so this row shows that the limits belong to a
        // platform.
        QTest::newRow("other platform") << "macos" << 1 << "supported";
    }

    void clientPolicyFollowsBuild() {
        QFETCH(QString, platform);
        QFETCH(int, build);
        QFETCH(QString, status);
        const auto client = clientObject(platform.toStdString(), "1.0." + std::to_string(build), build);

        RelayTestClient registering;
        QVERIFY(registering.open(m_relay));
        const auto answer = registering.registerDevice(client);
        const auto policy = answer["client_policy"];
        QCOMPARE(jsonText(policy["status"]), status);
        QCOMPARE(jsonText(policy["platform"]), platform);
        QCOMPARE(memberNames(policy),
                 "status,update_url,platform,minimum_build,minimum_version,latest_build,latest_version");
        // A refused registration brings neither uid nor token. The return is needed because answer
        // is const, and operator[] on a const JSON object must not be given a missing key such as
        // auth_token.
        if (status == "update_required") {
            QCOMPARE(memberNames(answer), "type,client_policy");
            QCOMPARE(jsonText(answer["type"]), "relay.update_required");
            return;
        }
        QCOMPARE(jsonText(answer["type"]), "relay.identity");

        // A known device whose build is too old is turned away as well.
        RelayTestClient outdated;
        QVERIFY(outdated.open(m_relay));
        // Build 3 is below 10, whatever build the device registered with. In the macos row the
        // device comes back as a linux client, so the platform sent now decides.
        const auto refused = outdated.authenticate(answer["auth_token"], clientObject("linux", "1.0.3", 3));
        QCOMPARE(jsonText(refused["type"]), "relay.update_required");
        QCOMPARE(jsonText(refused["client_policy"]["status"]), "update_required");
        QCOMPARE(jsonText(refused["client_policy"]["minimum_build"]), "10");
    }

    void badFirstMessageKeepsConnection_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("code");
        // Puts raw JSON text into the client object of a registration, so a row controls the exact
        // spelling of a value, such as 12.0 or "12".
        const auto client = [](const char* members) {
            return QStringLiteral(R"({"type":"relay.register","client":{%1}})").arg(members);
        };
        QTest::newRow("not json") << "hello"
                                  << "invalid_json";
        QTest::newRow("json array") << "[1,2]"
                                    << "invalid_message";
        QTest::newRow("no type") << R"({"client":{}})"
                                 << "invalid_message";
        QTest::newRow("unknown type") << R"({"type":"relay.hello"})"
                                      << "unknown_type";
        QTest::newRow("no client") << R"({"type":"relay.register"})"
                                   << "invalid_client";
        QTest::newRow("client not object") << R"({"type":"relay.register","client":"linux"})"
                                           << "invalid_client";
        QTest::newRow("unknown platform")
            << client(R"("platform":"amiga","version":"1","build":1)") << "invalid_client";
        QTest::newRow("blank version")
            << client(R"("platform":"linux","version":"  ","build":12)") << "invalid_client";
        QTest::newRow("build zero") << client(R"("platform":"linux","version":"1","build":0)")
                                    << "invalid_client";
        QTest::newRow("build negative")
            << client(R"("platform":"linux","version":"1","build":-1)") << "invalid_client";
        // 12.0 equals 12 in value but is still refused: the build has to be written as a JSON
        // integer.
        QTest::newRow("build fraction")
            << client(R"("platform":"linux","version":"1","build":12.0)") << "invalid_client";
        QTest::newRow("build text") << client(R"("platform":"linux","version":"1","build":"12")")
                                    << "invalid_client";
        // A known platform name that this relay does not serve gets its own code, unlike amiga
        // above.
        QTest::newRow("platform not served")
            << client(R"("platform":"ios","version":"1","build":12)") << "unsupported_platform";
        QTest::newRow("authenticate without token")
            << R"({"type":"relay.authenticate","client":{"platform":"linux","version":"1","build":12}})"
            << "invalid_message";
        // The message is well formed; it is refused because the connection has no identity yet.
        QTest::newRow("send before first message")
            << R"({"type":"relay.send","id":"m1","to":"6f1c1d0e-8a3b-4c5d-9e7f-0a1b2c3d4e5f","payload":{}})"
            << "not_authenticated";
    }

    void badFirstMessageKeepsConnection() {
        QFETCH(QString, frame);
        QFETCH(QString, code);
        RelayTestClient client;
        QVERIFY(client.open(m_relay));
        client.sendText(frame.toStdString());
        const auto answer = client.next();
        QCOMPARE(jsonText(answer["type"]), "relay.error");
        QCOMPARE(jsonText(answer["error"]["code"]), code);
        QVERIFY(!answer["error"]["message"].get<std::string>().empty());
        // Registering on the same connection proves that the error neither closed it nor used up
        // its first message.
        QCOMPARE(jsonText(client.registerDevice()["type"]), "relay.identity");
    }

    void secondFirstMessageIsRefused() {
        RelayTestClient client;
        QVERIFY(client.open(m_relay));
        const auto identity = client.registerDevice();
        QCOMPARE(jsonText(identity["type"]), "relay.identity");
        // The token is valid, so the refusal comes from the connection already having an identity.
        const auto again = client.authenticate(identity["auth_token"]);
        QCOMPARE(jsonText(again["type"]), "relay.error");
        QCOMPARE(jsonText(again["error"]["code"]), "already_authenticated");
    }
};

// Supplies a main() with a QCoreApplication, so sockets get an event loop without a display. The
// moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(RelayHandshakeTest)
#include "relay_handshake_test.moc"
