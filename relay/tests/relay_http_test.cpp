// The plain HTTPS side of the relay: the version-policy endpoint and the product pages.
#include "relay_process.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>
#include <nlohmann/json.hpp>

namespace {

// Sends HTTPS requests to one running relay and checks status, headers and body. Apart from the
// TLS version test, the tests go through request(), which waits for the reply and copies what they
// compare into an HttpAnswer. Its status stays 0 when no HTTP answer came, so a timeout or a
// failed connection shows up as a wrong status. The TLS version test runs the openssl command
// instead, because it has to offer old protocol versions.
struct HttpAnswer {
    int status = 0;
    QByteArray contentType;
    QByteArray location;
    QByteArray body;
};

} // namespace

class RelayHttpTest : public QObject {
    Q_OBJECT

private:
    RelayProcess m_relay;
    QNetworkAccessManager m_network;

    HttpAnswer request(const QString& pathAndQuery, const QByteArray& verb = "GET") {
        QNetworkRequest request(m_relay.httpsUrl(pathAndQuery));
        request.setSslConfiguration(RelayProcess::tlsConfiguration());
        // Without this Qt may follow a redirect by itself, and privacyWithoutSlashRedirects()
        // would see the target page instead of the 301.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Sent for the pages as well, where pages() still expects text/html.
        request.setRawHeader("Accept", "application/json");
        // The caller owns the reply. Deleting it on the timeout path also aborts a request still
        // under way.
        std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, verb));
        HttpAnswer answer;
        // The reply advances through the event loop, which qWaitFor() keeps running; a plain sleep
        // would not let it finish.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) {
            return answer;
        }
        // Answers such as 400 or 404 also finish the reply with a status and a body, so
        // reply->error() is not consulted.
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        answer.location = reply->rawHeader("Location");
        answer.body = reply->readAll();
        return answer;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_relay.start(), qPrintable(m_relay.errorText())); }

    void cleanupTestCase() { QVERIFY2(m_relay.stop(), m_relay.log().right(3000).constData()); }

    void policyFollowsBuild_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("body");
        // The tail shared by the rows; each puts its own status in front. The body is compared
        // byte for byte, so member order and spacing count.
        const QByteArray rest = R"("update_url":"https://updates.example.test/quillpost","platform":"linux",)"
                                R"("minimum_build":10,"minimum_version":"1.0.10","latest_build":20,)"
                                R"("latest_version":"1.0.20"})";
        QTest::newRow("below minimum") << "platform=linux&version=1.0.9&build=9"
                                       << R"({"status":"update_required",)" + rest;
        QTest::newRow("minimum") << "platform=linux&version=1.0.10&build=10"
                                 << R"({"status":"update_available",)" + rest;
        QTest::newRow("latest") << "platform=linux&version=1.0.20&build=20"
                                << R"({"status":"supported",)" + rest;
        // %2B decodes to a plus sign, which unescaped could be read as a space. Build 31 is above
        // the latest, 20, hence supported.
        QTest::newRow("newer, other parameter order") << "build=31&version=2.0%2Bnightly&platform=linux"
                                                      << R"({"status":"supported",)" + rest;
    }

    void policyFollowsBuild() {
        QFETCH(QString, query);
        QFETCH(QByteArray, body);
        const auto answer = request("/api/v1/client-policy?" + query);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.contentType, "application/json; charset=utf-8");
        QCOMPARE(answer.body, body);
    }

    void badParametersGive400_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("code");
        QTest::newRow("no parameters") << ""
                                       << "invalid_platform";
        QTest::newRow("unknown platform") << "platform=amiga&version=1&build=1"
                                          << "invalid_platform";
        // Platform names are case-sensitive: linux is accepted, LINUX is not.
        QTest::newRow("platform in upper case") << "platform=LINUX&version=1&build=1"
                                                << "invalid_platform";
        QTest::newRow("no version") << "platform=linux&build=1"
                                    << "invalid_version";
        QTest::newRow("blank version") << "platform=linux&version=%20%20&build=1"
                                       << "invalid_version";
        QTest::newRow("no build") << "platform=linux&version=1"
                                  << "invalid_build";
        QTest::newRow("build zero") << "platform=linux&version=1&build=0"
                                    << "invalid_build";
        QTest::newRow("build negative") << "platform=linux&version=1&build=-4"
                                        << "invalid_build";
        QTest::newRow("build fraction") << "platform=linux&version=1&build=4.5"
                                        << "invalid_build";
        QTest::newRow("build letters") << "platform=linux&version=1&build=twelve"
                                       << "invalid_build";
        // These 20 digits exceed even an unsigned 64-bit integer, whose largest value is
        // 18446744073709551615. The relay has to reject the number, not wrap or clamp it.
        QTest::newRow("build overflows") << "platform=linux&version=1&build=99999999999999999999"
                                         << "invalid_build";
        // A known platform that is not served gets a different code from an unknown one such as
        // amiga.
        QTest::newRow("platform not served") << "platform=android&version=1&build=1"
                                             << "unsupported_platform";
    }

    void badParametersGive400() {
        QFETCH(QString, query);
        QFETCH(QString, code);
        const auto answer = request("/api/v1/client-policy?" + query);
        QCOMPARE(answer.status, 400);
        // Exceptions are off: a body that is not JSON gives a discarded value, so is_object() is
        // false and the raw body is printed.
        const auto body = nlohmann::ordered_json::parse(answer.body.toStdString(), nullptr, false);
        QVERIFY2(body.is_object() && body.size() == 1 && body["error"].is_object(), answer.body.constData());
        QCOMPARE(QString::fromStdString(body["error"].value("code", "")), code);
        QVERIFY(!body["error"].value("message", "").empty());
    }

    void pages_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contains");
        QTest::newRow("site") << "/" << QByteArray("GET") << 200 << "Ранний доступ · тестовая версия";
        // The privacy rows pin statements in the Russian text: it speaks of a token hash, says
        // that codes and other message content are not stored, and names the time of the last
        // connection. Rewording the page means updating these rows.
        QTest::newRow("privacy, token hashes") << "/privacy/" << QByteArray("GET") << 200 << "хеш токена";
        QTest::newRow("privacy, no codes")
            << "/privacy/" << QByteArray("GET") << 200 << "Коды и другое содержимое сообщений не сохраняются";
        QTest::newRow("privacy, times")
            << "/privacy/" << QByteArray("GET") << 200 << "время последнего подключения";
        QTest::newRow("unknown page") << "/admin" << QByteArray("GET") << 404 << "";
        QTest::newRow("unknown api") << "/api/v1/devices" << QByteArray("GET") << 404 << "not_found";
        // The path exists, so the wrong verb gives 405 and not the 404 of the unknown paths.
        QTest::newRow("post to policy") << "/api/v1/client-policy" << QByteArray("POST") << 405 << "";
    }

    void pages() {
        QFETCH(QString, path);
        QFETCH(QByteArray, verb);
        QFETCH(int, status);
        QFETCH(QString, contains);
        const auto answer = request(path, verb);
        QCOMPARE(answer.status, status);
        if (status == 200) {
            QCOMPARE(answer.contentType, "text/html; charset=utf-8");
        }
        QVERIFY2(QString::fromUtf8(answer.body).contains(contains), answer.body.left(200).constData());
    }

    void onlyTls12AndLaterAccepted_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("TLS 1.0") << "-tls1" << false;
        QTest::newRow("TLS 1.1") << "-tls1_1" << false;
        QTest::newRow("TLS 1.2") << "-tls1_2" << true;
        QTest::newRow("TLS 1.3") << "-tls1_3" << true;
    }

    void onlyTls12AndLaterAccepted() {
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        // Security level 0 lets this client offer the old versions at all; the relay must still refuse them.
        QProcess client;
        // Needs openssl on the PATH. If it cannot start, waitForFinished() returns false and the
        // test fails, including the rows that expect a refusal.
        client.start("openssl",
                     {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(m_relay.port()),
                      "-servername", "localhost", version, "-cipher", "DEFAULT:@SECLEVEL=0", "-CAfile",
                      RelayProcess::certificateDirectory() + "/ca.crt", "-verify_return_error"});
        // End of input makes s_client quit after the handshake; otherwise it would wait for more
        // to send until the time limit.
        client.closeWriteChannel();
        QVERIFY(client.waitForFinished(20000));
        const auto output = client.readAllStandardOutput();
        // Both parts are needed: after a failed handshake s_client can still print return code 0,
        // as there was no certificate to check, but its exit code is then not 0.
        QCOMPARE(client.exitCode() == 0 && output.contains("Verify return code: 0 (ok)"), accepted);
    }

    void privacyWithoutSlashRedirects() {
        const auto answer = request(QStringLiteral("/privacy"));
        QCOMPARE(answer.status, 301);
        // The raw header is compared, so the relay has to send a bare path without scheme or host.
        QCOMPARE(answer.location, "/privacy/");
    }
};

// The QCoreApplication created here provides the event loop that QNetworkAccessManager and
// qWaitFor() depend on.
QTEST_GUILESS_MAIN(RelayHttpTest)
#include "relay_http_test.moc"
