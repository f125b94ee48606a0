// A relay given a bad configuration refuses to start, with a clear message and a non-zero exit status.
#include "relay_process.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

namespace {

QByteArray policyWithBuilds(int minimum, int latest) {
    const nlohmann::json entry{{"minimum_build", minimum},
                               {"minimum_version", "1"},
                               {"latest_build", latest},
                               {"latest_version", "1"},
                               {"update_url", "https://example.test/"}};
    return QByteArray::fromStdString(nlohmann::json{{"platforms", {{"linux", entry}}}}.dump());
}

} // namespace

class RelayStartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusesBadConfiguration_data() {
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<QStringList>("flags"); // replace the defaults of the same name
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const auto good = policyWithBuilds(1, 1);
        const auto certificates = RelayProcess::certificateDirectory();
        QTest::newRow("policy not json")
            << QByteArray("{\"platforms\":") << QStringList{} << 1 << "not valid JSON";
        QTest::newRow("policy latest below minimum")
            << policyWithBuilds(5, 4) << QStringList{} << 1 << "latest_build is below minimum_build";
        QTest::newRow("certificate missing")
            << good << QStringList{"--cert", certificates + "/absent.crt"} << 1 << "cannot load certificate";
        QTest::newRow("key of another certificate")
            << good << QStringList{"--key", certificates + "/ca.key"} << 1 << "cannot load key";
        QTest::newRow("database directory missing")
            << good << QStringList{"--db", "/nonexistent/dir/relay.db"} << 1 << "cannot open database";
        QTest::newRow("unknown flag") << good << QStringList{"--colour", "blue"} << 2 << "colour";
        QTest::newRow("frame limit too small")
            << good << QStringList{"--max-frame-bytes", "10"} << 2 << "limits must be positive";
        QTest::newRow("no connection may be on its way in")
            << good << QStringList{"--max-handshakes-per-source", "0"} << 2 << "limits must be positive";
        QTest::newRow("store not PostgreSQL")
            << good << QStringList{"--store", "mysql://db.example/relay"} << 2 << "postgresql://";
        QTest::newRow("store URI unreadable")
            << good << QStringList{"--store", "postgresql://host/db?sslmode"} << 2 << "--store:";
        QTest::newRow("cluster over TLS")
            << good << QStringList{"--cluster", "rediss://cache.example:6380"} << 2 << "no TLS";
        QTest::newRow("cluster not Redis")
            << good << QStringList{"--cluster", "http://cache.example"} << 2 << "--cluster must be redis://";
        QTest::newRow("cluster database not a number")
            << good << QStringList{"--cluster", "redis://cache.example/zero"} << 2 << "database number";
        QTest::newRow("exempt network malformed")
            << good << QStringList{"--register-limit-exempt", "10.0.0.0/40"} << 2
            << "--register-limit-exempt";
    }

    void refusesBadConfiguration() {
        QFETCH(QByteArray, policy);
        QFETCH(QStringList, flags);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QTemporaryDir directory;
        QFile policyFile(directory.filePath("policy.json"));
        QVERIFY(policyFile.open(QIODevice::WriteOnly));
        policyFile.write(policy);
        policyFile.close();

        const auto certificates = RelayProcess::certificateDirectory();
        QMap<QString, QString> values{{"--port", "0"},
                                      {"--cert", certificates + "/server.crt"},
                                      {"--key", certificates + "/server.key"},
                                      {"--db", directory.filePath("relay.db")},
                                      {"--policy", policyFile.fileName()}};
        for (qsizetype i = 0; i + 1 < flags.size(); i += 2) {
            values[flags[i]] = flags[i + 1];
        }
        QStringList arguments;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            arguments << it.key() << it.value();
        }
        QProcess relay;
        relay.start(RelayProcess::binaryPath(), arguments);
        QVERIFY(relay.waitForFinished(20000));
        const auto output = QString::fromUtf8(relay.readAllStandardError());
        QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
        QCOMPARE(relay.exitCode(), exitCode);
        QVERIFY2(output.contains(message), qPrintable(output));
        QVERIFY2(!output.contains("\"listening\""), qPrintable(output));
    }

    void refusedFlagsDoNotEchoPasswords_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::newRow("Redis URL with a bad port")
            << QStringList{"--cluster", "redis://:Sup3rSecret@cache.example:99999"};
        QTest::newRow("Redis URL with a bad database")
            << QStringList{"--cluster", "redis://user:Sup3rSecret@cache.example/x"};
        QTest::newRow("PostgreSQL URI with a bad option")
            << QStringList{"--store", "postgresql://quill:Sup3rSecret@db.example/relay?nonsense=1"};
    }

    void refusedFlagsDoNotEchoPasswords() {
        QFETCH(QStringList, flags);
        QTemporaryDir directory;
        const auto certificates = RelayProcess::certificateDirectory();
        QProcess relay;
        relay.start(RelayProcess::binaryPath(),
                    QStringList{"--port", "0", "--cert", certificates + "/server.crt", "--key",
                                certificates + "/server.key", "--policy", directory.filePath("absent.json")} +
                        flags);
        QVERIFY(relay.waitForFinished(20000));
        const auto output = QString::fromUtf8(relay.readAllStandardError());
        QCOMPARE(relay.exitCode(), 2);
        QVERIFY2(!output.contains("Sup3rSecret"), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(RelayStartupTest)
#include "relay_startup_test.moc"
