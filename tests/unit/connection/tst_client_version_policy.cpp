// The client version policy: metadata from the package information, and the HTTPS request against a real
// local server that trusts a test CA.
#include "base/failure.h"
#include "core/client_version_policy.h"
#include "core/providers/device_platform_provider.h"
#include "platform/package_info.h"
#include "platform/platform_services.h"
#include "support/enum_text.h"
#include "support/run_sync.h"
#include "test_certificates.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QNetworkAccessManager>
#include <QSslServer>
#include <QTcpServer>
#include <QTest>

namespace {
// Adjacent literals join into one JSON text. Its status and minimum_build are what answers()
// prints, so a row that loads this policy expects "policy updateAvailable 3"; changing either
// value here means changing those rows too.
const char* validPolicy =
    R"({"status":"update_available","update_url":"https://example.com/u","platform":"linux",)"
    R"("minimum_build":3,"minimum_version":"1.0","latest_build":9,"latest_version":"1.4"})";

// Turns the outcome of a call into text that a data row can hold: the display text of the
// exception, or the marker "no failure". Callers compare with that marker to decide whether the
// result variable was filled. An exception not derived from std::exception passes through and ends
// the test run.
QString failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& failure) {
        return displayTextOf(failure);
    }
    return QStringLiteral("no failure");
}
} // namespace

// One HTTPS server serves the whole class. Each answers() row sets the fields below, calls load()
// and then reads back what the route handler recorded. The tests for timeouts and refused
// connections open their own local servers instead, because QHttpServer would answer properly.
class ClientVersionPolicyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestCertificates> m_certificates;
    QHttpServer m_server;
    QString m_host;
    // What the server answers next, and what it saw.
    QByteArray m_body;
    QHttpServerResponder::StatusCode m_status = QHttpServerResponder::StatusCode::Ok;
    QByteArray m_mimeType = "application/json";
    QUrl m_requestUrl;
    QByteArray m_accept;
    // Grows for the life of the class, so a test compares it with a value taken just before its
    // own request, not with a fixed number.
    int m_requests = 0;

    // Blocks until the request has finished and rethrows its failure, which failureOf() turns into
    // text. Each call gets its own access manager, so no kept-alive connection carries over from
    // one case to the next. Tests about time pass a short limit of their own.
    ClientPolicy load(const ClientMetadata& metadata, const QString& host,
                      Duration limit = std::chrono::seconds(10)) {
        return runSync(loadClientPolicy(std::make_shared<QNetworkAccessManager>(), metadata, host, limit));
    }

private Q_SLOTS:
    void initTestCase() {
        m_certificates = std::make_unique<TestCertificates>();
        // The certificates must exist before either TLS configuration is taken from them. A failed
        // check in initTestCase makes Qt Test skip the test functions, so none of them runs
        // against a half-built server.
        QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->error()));
        // Like a build told to trust one extra CA: added to the system CAs for the whole process.
        QSslConfiguration::setDefaultConfiguration(m_certificates->clientConfiguration());
        // Has to come before listen(), which takes the TLS configuration for the port it opens. In
        // the other order the port would speak plain HTTP and the https requests would fail.
        m_server.sslSetup(m_certificates->serverConfiguration());
        // The handler reads m_body, m_mimeType and m_status at the time of the request, so one
        // route serves every row as long as the fields are set before load() is called.
        m_server.route("/api/v1/client-policy", [this](const QHttpServerRequest& request) {
            ++m_requests;
            m_requestUrl = request.url();
            m_accept = request.value("Accept");
            return QHttpServerResponse(m_mimeType, m_body, m_status);
        });
        // With no port given the system picks a free one, which lets test programs run side by
        // side. A return value of 0 means that listening failed.
        const quint16 port = m_server.listen(QHostAddress::LocalHost);
        QVERIFY(port != 0);
        m_host = QStringLiteral("127.0.0.1:%1").arg(port);
    }

    void platformNames() {
        QCOMPARE(clientPlatformName(DevicePlatform::windows), QStringLiteral("windows"));
        QCOMPARE(clientPlatformName(DevicePlatform::android), QStringLiteral("android"));
        QCOMPARE(clientPlatformName(DevicePlatform::macos), QStringLiteral("macos"));
        QCOMPARE(clientPlatformName(DevicePlatform::linux), QStringLiteral("linux"));
        QCOMPARE(clientPlatformName(DevicePlatform::ios), QStringLiteral("ios"));
        QCOMPARE(clientPlatformName(DevicePlatform::web), QStringLiteral("web"));
        // Ties this test to a Linux host: built for another platform, this comparison fails even
        // though the names above still match.
        QCOMPARE(currentDevicePlatform(), DevicePlatform::linux);
    }

    // Version and build are texts, as the package information gives them. The platform travels as
    // an int and is cast back in metadata(), which also lets a row pass a number that no
    // enumerator has.
    void metadata_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("expected"); // "platform version build" or the failure

        const QString buildMessage = QStringLiteral(
            "FormatException: Номер сборки приложения должен быть положительным целым числом: ");
        const int linux = int(DevicePlatform::linux);
        // White space around both values is dropped before use: " 1.2.3 " and " 42 " become
        // version 1.2.3 and the number 42.
        QTest::newRow("padded build") << " 1.2.3 "
                                      << " 42 " << linux << "linux 1.2.3 42";
        QTest::newRow("macos") << "2.0"
                               << "7" << int(DevicePlatform::macos) << "macos 2.0 7";
        // The smallest accepted build is 1, so zero is refused with the same message as a negative
        // number.
        QTest::newRow("build 0") << "1.0"
                                 << "0" << linux << buildMessage + "0";
        QTest::newRow("build negative") << "1.0"
                                        << "-3" << linux << buildMessage + "-3";
        // The message quotes the build as it was read, with its spaces, although a valid build is
        // trimmed before it is parsed.
        QTest::newRow("build letters shown as read") << "1.0"
                                                     << " abc " << linux << buildMessage + " abc ";
        QTest::newRow("build empty") << "1.0"
                                     << "" << linux << buildMessage;
        QTest::newRow("build fraction") << "1.0"
                                        << "4.5" << linux << buildMessage + "4.5";
        // Both values are bad here. The expected text is about the build, which pins the order of
        // the checks.
        QTest::newRow("build checked before version") << " "
                                                      << "x" << linux << buildMessage + "x";
        // A tab counts as blank just like a space. The build is valid in this row, so the version
        // check is the one that is reached.
        QTest::newRow("version blank") << " \t "
                                       << "5" << linux << "FormatException: Версия приложения не указана";
        QTest::newRow("platform without a name")
            << "1.0"
            << "5" << 99 << "Unsupported operation: Текущая платформа не поддерживается сервером версий";
    }
    void metadata() {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(int, platform);
        QFETCH(QString, expected);
        ClientMetadata metadata;
        // The assignment happens inside the call, so after a failure metadata still holds its
        // default values. That is why the text below is built from it only when the marker came
        // back.
        const QString failure = failureOf([&] {
            metadata = readClientMetadata(FixedPackageInfo(version, build), DevicePlatform(platform));
        });
        const QString actual =
            failure != QLatin1String("no failure")
                ? failure
                : QStringLiteral("%1 %2 %3").arg(metadata.platform, metadata.version).arg(metadata.build);
        QCOMPARE(actual, expected);
    }

    // Takes the path the application uses: the loader from the registry combines the registered
    // package service with the platform from the provider. The build arrives as the text "12" and
    // must come out as the number 12.
    void metadataLoaderReadsThePackageService() {
        PlatformServices::registerService(
            QString::fromLatin1(ServiceName::packageInfo),
            std::make_shared<FixedPackageInfo>(QStringLiteral("3.1"), QStringLiteral("12")));
        Registry registry;
        registry.overrideWithValue(devicePlatformProvider,
                                   std::make_shared<DevicePlatform>(DevicePlatform::windows));
        // The provider's value is itself a function, so it is read, dereferenced and then called.
        // Its result is a pending one that runSync() waits for.
        const ClientMetadata metadata = runSync((*registry.read(clientMetadataLoaderProvider))());
        // The service table is shared by the process. Unregistering before the comparisons matters
        // because a failed QCOMPARE returns at once and would leave the entry behind for later
        // tests.
        PlatformServices::unregisterService(QString::fromLatin1(ServiceName::packageInfo));
        QCOMPARE(metadata, (ClientMetadata{QStringLiteral("windows"), QStringLiteral("3.1"), 12}));
        QCOMPARE(*registry.read(clientPolicyRequestTimeoutProvider), Duration(std::chrono::seconds(10)));
    }

    void backendErrorMessage_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // "-" for absent

        // Code and message are joined with ": " and nothing is trimmed, so " c " and " m " give "
        // c :  m " with two spaces after the colon.
        QTest::newRow("error object")
            << QByteArray(R"({"error":{"code":" c ","message":" m "}})") << " c :  m ";
        // Empty strings are still strings, so the result is present and consists of the separator
        // alone. Absence is about a missing or wrongly typed field, not an empty one.
        QTest::newRow("empty strings") << QByteArray(R"({"error":{"code":"","message":""}})") << ": ";
        QTest::newRow("code not a string") << QByteArray(R"({"error":{"code":1,"message":"m"}})") << "-";
        QTest::newRow("message missing") << QByteArray(R"({"error":{"code":"c"}})") << "-";
        QTest::newRow("error a string") << QByteArray(R"({"error":"c"})") << "-";
        QTest::newRow("empty object") << QByteArray("{}") << "-";
        QTest::newRow("array") << QByteArray("[]") << "-";
    }
    // An absent result is replaced by "-". No present message can be mistaken for it, since each
    // one contains the ": " separator.
    void backendErrorMessage() {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(readBackendErrorMessage(Json::parse(body.toStdString())).value_or(QStringLiteral("-")),
                 expected);
    }

    // The version holds characters with a meaning of their own in a query. Unescaped, the & would
    // end the value early and the + could be read as a space by the server. The expected text has
    // %20, %2B, %26 and %3D for the space, +, & and =, and the two UTF-8 bytes %C3%BC for ü.
    void requestUrl() {
        const ClientMetadata metadata{QStringLiteral("linux"), QStringLiteral("1.0 beta+1&x=ü"), 42};
        QCOMPARE(clientPolicyUrl(QStringLiteral("relay.example:8443"), metadata).toString(QUrl::FullyEncoded),
                 QStringLiteral("https://relay.example:8443/api/v1/client-policy"
                                "?platform=linux&version=1.0%20beta%2B1%26x%3D%C3%BC&build=42"));
    }

    void answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("mimeType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // "policy <status> <minimum>" or the failure

        QTest::newRow("200") << 200 << QByteArray("application/json") << QByteArray(validPolicy)
                             << "policy updateAvailable 3";
        // A body with a usable error object wins over the bare status code. The message keeps its
        // leading space, hence the two spaces after the colon.
        QTest::newRow("503 with error object")
            << 503 << QByteArray("application/json")
            << QByteArray(R"({"error":{"code":"maintenance","message":" Сервер на обслуживании"}})")
            << "maintenance:  Сервер на обслуживании";
        // The body is parsed whatever the status is. When that fails, the message names the
        // status, since the server's own text is not usable.
        QTest::newRow("500 with html")
            << 500 << QByteArray("text/html") << QByteArray("<html><body>Internal error</body></html>")
            << "Сервер версий вернул некорректный JSON (HTTP 500)";
        // Valid JSON without an error object leaves just the status to report, unlike the row
        // above where the body was not JSON at all.
        QTest::newRow("404 with empty object") << 404 << QByteArray("application/json") << QByteArray("{}")
                                               << "Проверка версии завершилась с HTTP 404";
        QTest::newRow("200 with array") << 200 << QByteArray("application/json") << QByteArray("[]")
                                        << "FormatException: client_policy должен быть JSON-объектом";
        QTest::newRow("200 with invalid policy")
            << 200 << QByteArray("application/json") << QByteArray(R"({"status":"gone"})")
            << "FormatException: Неизвестный статус client_policy: gone";
        // The byte C3 opens a two-byte UTF-8 sequence, but a quote follows it. The body is
        // therefore refused as bad JSON before any policy field is looked at.
        QTest::newRow("200 with malformed utf8")
            << 200 << QByteArray("application/json") << QByteArray("{\"status\":\"\xc3\"}")
            << "Сервер версий вернул некорректный JSON (HTTP 200)";
        QTest::newRow("400 with error object")
            << 400 << QByteArray("application/json")
            << QByteArray(R"({"error":{"code":"bad","message":"m"}})") << "bad: m";
        QTest::newRow("401 without body") << 401 << QByteArray("application/json") << QByteArray()
                                          << "Сервер версий вернул некорректный JSON (HTTP 401)";
        // A valid policy padded past 64 KiB with white space: refused for its size alone.
        QTest::newRow("body over 64 KiB")
            << 200 << QByteArray("application/json") << QByteArray(validPolicy) + QByteArray(64 * 1024, ' ')
            << "Ответ сервера версий больше 64 КиБ";
        // The padding fills the policy up to 65536 bytes exactly, so the limit itself is still
        // accepted. White space after a JSON value is allowed, so the policy parses as usual.
        QTest::newRow("body of exactly 64 KiB")
            << 200 << QByteArray("application/json")
            << QByteArray(validPolicy) + QByteArray(64 * 1024 - qsizetype(qstrlen(validPolicy)), ' ')
            << "policy updateAvailable 3";
    }
    void answers() {
        QFETCH(int, status);
        QFETCH(QByteArray, mimeType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        m_status = QHttpServerResponder::StatusCode(status);
        m_mimeType = mimeType;
        m_body = body;
        const int requestsBefore = m_requests;
        const ClientMetadata metadata{QStringLiteral("linux"), QStringLiteral("1.0 beta"), 5};
        ClientPolicy policy;
        const QString failure = failureOf([&] { policy = load(metadata, m_host); });
        const QString actual =
            failure != QLatin1String("no failure")
                ? failure
                : QStringLiteral("policy %1 %2").arg(enumName(policy.status)).arg(policy.minimumBuild);
        QCOMPARE(actual, expected);
        // Exactly one request for each outcome: a refused or broken answer must not be retried at
        // this level.
        QCOMPARE(m_requests, requestsBefore + 1);
        QCOMPARE(m_requestUrl.path(), QStringLiteral("/api/v1/client-policy"));
        // Compared in encoded form, because a decoded query would hide whether the space was sent
        // as %20.
        QCOMPARE(m_requestUrl.query(QUrl::FullyEncoded),
                 QStringLiteral("platform=linux&version=1.0%20beta&build=5"));
        QCOMPARE(m_accept, QByteArray("application/json"));
    }

    void serverThatNeverAnswers() {
        // Accepts the connection and then says nothing, not even the TLS handshake.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        const QString failure = failureOf([&] {
            (void)load(ClientMetadata{QStringLiteral("linux"), QStringLiteral("1.0"), 1}, host,
                       std::chrono::milliseconds(300));
        });
        // The limit covers connecting and the TLS handshake as well as the answer. It is shown in
        // seconds, so 300 ms reads as 0.3.
        QCOMPARE(failure, QStringLiteral("Сервер версий не ответил за 0.3 с"));
    }

    void slowBodyMeetsTheHardLimit() {
        // Trickles bytes after the headers, so an inactivity timeout would never fire.
        QSslServer trickling;
        trickling.setSslConfiguration(m_certificates->serverConfiguration());
        QVERIFY(trickling.listen(QHostAddress::LocalHost));
        // The sockets belong to the server, so these pointers are valid while it lives. The timer
        // is declared last and therefore destroyed first, so it cannot fire into a list or sockets
        // that are already gone.
        std::vector<QTcpSocket*> sockets;
        QTimer drip;
        connect(&trickling, &QTcpServer::pendingConnectionAvailable, this, [&] {
            QTcpSocket* socket = trickling.nextPendingConnection();
            sockets.push_back(socket);
            // Answers as soon as request bytes arrive, without parsing them. The promised 60000
            // bytes stay below the 64 KiB limit, so the size check cannot be what ends the
            // request.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 60000\r\n\r\n{");
            });
        });
        connect(&drip, &QTimer::timeout, this, [&] {
            for (QTcpSocket* socket : sockets)
                socket->write(" ");
        });
        // One byte every 20 ms adds up to about 75 bytes in the 1.5 s limit, far from the promised
        // 60000. The body can neither complete nor fall silent.
        drip.start(20);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(trickling.serverPort());
        const QString failure = failureOf([&] {
            (void)load(ClientMetadata{QStringLiteral("linux"), QStringLiteral("1.0"), 1}, host,
                       std::chrono::milliseconds(1500));
        });
        QCOMPARE(failure, QStringLiteral("Сервер версий не ответил за 1.5 с"));
    }

    void networkFailurePassesOn() {
        QTcpServer closed;
        // Listening first is how the test gets a port number that was free a moment ago; closing
        // it then makes a connection attempt fail at once instead of timing out.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
        closed.close(); // nothing listens there now
        const QString failure = failureOf([&] {
            (void)load(ClientMetadata{QStringLiteral("linux"), QStringLiteral("1.0"), 1}, host);
        });
        // The text comes from the network layer and differs between systems, so it is not compared
        // word for word. It must exist and must not be one of the policy loader's own messages
        // about the version server.
        QVERIFY2(!failure.isEmpty() && failure != QLatin1String("no failure") &&
                     !failure.startsWith("Сервер версий"),
                 qPrintable(failure));
    }
};

// Runs on a QCoreApplication: the requests and timers need an event loop but no display. The moc
// output is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ClientVersionPolicyTest)
#include "tst_client_version_policy.moc"
