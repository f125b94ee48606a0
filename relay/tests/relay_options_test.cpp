// Passwords for the store and the cluster read from files of their own: what reaches the connection string,
// and the files refused at start.
#include "server/relay_options.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <libpq-fe.h>
#include <sstream>

using namespace quill::relay;

namespace {

/// The value libpq reads for `keyword` from a connection string; "(unreadable)" if it cannot read it.
QString conninfoValue(const std::string& uri, const char* keyword) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (!options) {
        PQfreemem(error);
        return QStringLiteral("(unreadable)");
    }
    QString value;
    for (const auto* option = options; option->keyword; ++option) {
        if (qstrcmp(option->keyword, keyword) == 0 && option->val) {
            value = QString::fromUtf8(option->val);
        }
    }
    PQconninfoFree(options);
    return value;
}

/// Parses these flags after the required ones; the error's text if they are refused.
std::optional<RelayOptions> parse(QStringList flags, QString& error) {
    flags = QStringList{"quill_relay", "--cert", "c", "--key", "k", "--policy", "p"} + flags;
    std::vector<std::string> owned;
    for (const auto& flag : flags) {
        owned.push_back(flag.toStdString());
    }
    std::vector<const char*> argv;
    for (const auto& flag : owned) {
        argv.push_back(flag.c_str());
    }
    std::ostringstream help;
    try {
        return parseRelayOptions(static_cast<int>(argv.size()), argv.data(), help);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

} // namespace

class RelayOptionsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_directory;

    QString passwordFile(const QByteArray& content, QFile::Permissions permissions = QFile::ReadOwner) {
        static int serial = 0;
        const auto path = m_directory.filePath(QStringLiteral("password-%1").arg(++serial));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return {};
        }
        file.write(content);
        file.close();
        file.setPermissions(permissions | QFile::WriteOwner);
        return path;
    }

private Q_SLOTS:
    void passwordReachesTheConnection_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("password");
        QTest::newRow("one line") << QByteArray("s3cret\n") << "s3cret";
        QTest::newRow("without a line break") << QByteArray("s3cret") << "s3cret";
        QTest::newRow("a Windows line break") << QByteArray("s3cret\r\n") << "s3cret";
        QTest::newRow("only the last line break") << QByteArray("s3cret\n\n") << "s3cret\n";
        QTest::newRow("characters a URI would read otherwise")
            << QByteArray("p&ss=w?rd #%2F é ") << "p&ss=w?rd #%2F é ";
    }

    void passwordReachesTheConnection() {
        QFETCH(QByteArray, content);
        QFETCH(QString, password);
        const auto file = passwordFile(content);
        QString error;
        const auto options = parse({"--store", "postgresql://quill@db.example:5433/relay?sslmode=require",
                                    "--store-password-file", file, "--cluster",
                                    "redis://node@cache.example:6380/2", "--cluster-password-file", file},
                                   error);
        QVERIFY2(options, qPrintable(error));
        QCOMPARE(conninfoValue(options->storeUri, "password"), password);
        // The rest of the URI stays as it was.
        QCOMPARE(conninfoValue(options->storeUri, "user"), "quill");
        QCOMPARE(conninfoValue(options->storeUri, "host"), "db.example");
        QCOMPARE(conninfoValue(options->storeUri, "port"), "5433");
        QCOMPARE(conninfoValue(options->storeUri, "sslmode"), "require");
        QVERIFY(options->cluster);
        QCOMPARE(QString::fromStdString(options->cluster->password), password);
        QCOMPARE(QString::fromStdString(options->cluster->user), "node");
    }

    void passwordFileIsRefused_data() {
        QTest::addColumn<QStringList>("flags"); // FILE stands for a file with `content`
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("everyoneReads");
        QTest::addColumn<QString>("message");
        const QStringList store{"--store", "postgresql://quill@db.example/relay", "--store-password-file",
                                "FILE"};
        QTest::newRow("missing")
            << QStringList{"--store", "postgresql://db.example/relay", "--store-password-file",
                           "/nonexistent/password"}
            << QByteArray() << false
            << "--store-password-file /nonexistent/password: cannot read it: No such file";
        QTest::newRow("readable by every user")
            << store << QByteArray("s3cret\n") << true << "every user may read it";
        QTest::newRow("empty") << store << QByteArray("\n") << false << "it is empty";
        QTest::newRow("a password in the URI too")
            << QStringList{"--store", "postgresql://quill:other@db.example/relay", "--store-password-file",
                           "FILE"}
            << QByteArray("s3cret") << false << "keep one";
        QTest::newRow("a password in the cluster URL too")
            << QStringList{"--cluster", "redis://:other@cache.example", "--cluster-password-file", "FILE"}
            << QByteArray("s3cret") << false << "keep one";
        QTest::newRow("a store password without a store") << QStringList{"--store-password-file", "FILE"}
                                                          << QByteArray("s3cret") << false << "needs --store";
        QTest::newRow("a cluster password without a cluster")
            << QStringList{"--cluster-password-file", "FILE"} << QByteArray("s3cret") << false
            << "needs --cluster";
    }

    void passwordFileIsRefused() {
        QFETCH(QStringList, flags);
        QFETCH(QByteArray, content);
        QFETCH(bool, everyoneReads);
        QFETCH(QString, message);
        const auto file = passwordFile(
            content, QFile::ReadOwner | (everyoneReads ? QFile::ReadOther : QFile::Permissions{}));
        flags.replaceInStrings(QStringLiteral("FILE"), file);
        QString error;
        QVERIFY(!parse(flags, error));
        QVERIFY2(error.contains(message), qPrintable(error));
        QVERIFY2(!error.contains("s3cret") && !error.contains("other"),
                 qPrintable(error)); // never the password
    }
};

QTEST_APPLESS_MAIN(RelayOptionsTest)
#include "relay_options_test.moc"
