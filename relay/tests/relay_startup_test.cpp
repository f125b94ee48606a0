// A relay given a bad configuration refuses to start, with a clear message and a non-zero exit status.
#include "relay_process.h"

#include <QFile>
#include <QRegularExpression>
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

/// Whether the log, as JSON or as text, says the relay listens.
bool listening(const QByteArray& log) {
    return log.contains("\"listening\"") || log.contains(" info listening ");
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
        QTest::newRow("admin address without a port")
            << good << QStringList{"--admin-listen", "127.0.0.1"} << 2 << "--admin-listen must be";
        QTest::newRow("admin address IPv6 without brackets")
            << good << QStringList{"--admin-listen", "::1:9464"} << 2 << "--admin-listen must be";
        QTest::newRow("admin address on the TLS port")
            << good << QStringList{"--port", "18443", "--admin-listen", "127.0.0.1:18443"} << 2
            << "must not use the TLS port";
        QTest::newRow("log format unknown")
            << good << QStringList{"--log-format", "xml"} << 2 << "--log-format must be json or text";
        QTest::newRow("web root missing") << good << QStringList{"--web-root", "/nonexistent/web"} << 1
                                          << "--web-root /nonexistent/web: No such file or directory";
        QTest::newRow("web root a file")
            << good << QStringList{"--web-root", certificates + "/ca.crt"} << 1 << "ca.crt is not a folder";
        QTest::newRow("store password file missing")
            << good
            << QStringList{"--store", "postgresql://quill@db.example/relay", "--store-password-file",
                           "/nonexistent/store-password"}
            << 2
            << "--store-password-file /nonexistent/store-password: cannot read it: No such file or directory";
        QTest::newRow("cluster password file missing")
            << good
            << QStringList{"--cluster", "redis://cache.example", "--cluster-password-file",
                           "/nonexistent/cluster-password"}
            << 2 << "--cluster-password-file /nonexistent/cluster-password: cannot read it";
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

    /// Settings from a --config file, alone and under flags of the command line.
    void readsTheConfigFile_data() {
        QTest::addColumn<QByteArray>("extraLines");
        QTest::addColumn<QStringList>("flags"); // after --config FILE
        QTest::addColumn<int>("exitCode");      // -1: starts and listens
        QTest::addColumn<QString>("expected");  // in the log, or in the message of a refusal
        QTest::newRow("settings from the file")
            << QByteArray() << QStringList{} << -1 << "\"address\":\"127.0.0.2\"";
        QTest::newRow("the command line wins")
            << QByteArray() << QStringList{"--listen", "127.0.0.3"} << -1 << "\"address\":\"127.0.0.3\"";
        QTest::newRow("admin address off on the command line")
            << QByteArray() << QStringList{"--admin-listen", "off"} << -1 << "\"admin_port\":0,";
        // Text for reading by eye: the same event and fields, a word as it is, anything else quoted.
        QTest::newRow("log as text") << QByteArray("log-format = text\n") << QStringList{} << -1
                                     << " info listening address=127.0.0.2 port=";
        QTest::newRow("unknown key") << QByteArray("colour = blue\n") << QStringList{} << 2
                                     << "relay.conf: unrecognised option 'colour'";
        QTest::newRow("help is no setting")
            << QByteArray("help = 1\n") << QStringList{} << 2 << "unrecognised option 'help'";
        QTest::newRow("value of the wrong type")
            << QByteArray("threads = many\n") << QStringList{} << 2 << "relay.conf: the argument ('many')";
        // Named in the file, the folder must be there as much as on the command line.
        QTest::newRow("web root missing") << QByteArray("web-root = /nonexistent/web\n") << QStringList{} << 1
                                          << "--web-root /nonexistent/web: No such file or directory";
        QTest::newRow("a key twice") << QByteArray("listen = ::1\n") << QStringList{} << 2
                                     << "relay.conf: option 'listen' cannot be specified more than once";
    }

    void readsTheConfigFile() {
        QFETCH(QByteArray, extraLines);
        QFETCH(QStringList, flags);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        QTemporaryDir directory;
        const auto certificates = RelayProcess::certificateDirectory();
        QFile policy(directory.filePath("policy.json"));
        QVERIFY(policy.open(QIODevice::WriteOnly));
        policy.write(policyWithBuilds(1, 1));
        policy.close();
        QFile config(directory.filePath("relay.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("# a comment\nlisten = 127.0.0.2\nport = 0\nadmin-listen = 127.0.0.1:0\n");
        config.write(
            ("cert = " + certificates + "/server.crt\nkey = " + certificates + "/server.key\n").toUtf8());
        config.write(
            ("db = " + directory.filePath("relay.db") + "\npolicy = " + policy.fileName() + "\n").toUtf8());
        config.write(extraLines);
        config.close();

        QProcess relay;
        relay.start(RelayProcess::binaryPath(), QStringList{"--config", config.fileName()} + flags);
        QByteArray output;
        const auto read = [&] {
            output += relay.readAllStandardError();
            return listening(output) || relay.state() == QProcess::NotRunning;
        };
        QVERIFY(QTest::qWaitFor(read, 20000));
        if (exitCode < 0) {
            QVERIFY2(listening(output), output.constData());
            relay.terminate();
            QVERIFY(relay.waitForFinished(20000));
        } else {
            QVERIFY(relay.state() == QProcess::NotRunning || relay.waitForFinished(20000));
            output += relay.readAllStandardError();
            QCOMPARE(relay.exitCode(), exitCode);
        }
        QVERIFY2(output.contains(expected.toUtf8()), output.constData());
    }

    void refusesAMissingConfigFile() {
        QProcess relay;
        relay.start(RelayProcess::binaryPath(), {"--config", "/nonexistent/quill-relay.conf"});
        QVERIFY(relay.waitForFinished(20000));
        QCOMPARE(relay.exitCode(), 2);
        const auto output = QString::fromUtf8(relay.readAllStandardError());
        QVERIFY2(output.contains("cannot read --config /nonexistent/quill-relay.conf: No such file"),
                 qPrintable(output));
    }

    void answersItsVersion() {
        QProcess relay;
        relay.start(RelayProcess::binaryPath(), {"--version"});
        QVERIFY(relay.waitForFinished(20000));
        QCOMPARE(relay.exitCode(), 0);
        const auto output = QString::fromUtf8(relay.readAllStandardOutput());
        QVERIFY2(QRegularExpression("^quill_relay \\d+\\.\\d+\\.\\d+\n$").match(output).hasMatch(),
                 qPrintable(output));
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
