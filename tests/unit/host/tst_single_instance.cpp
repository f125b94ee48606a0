// One quill_post per profile: the lock and the socket lie in a folder no other user can enter, whatever
// the session's runtime folder is like, and a second start still finds the first there.
#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}
mode_t modeOf(const QString& path) {
    struct stat status {};
    return ::lstat(encoded(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}
} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_place;
    QString m_runtime;
    QString m_cache;
    QString m_profile;

    /// A later start asks the first to come to the front, from a thread of its own as it would from a
    /// process of its own (its wait blocks), and the first is called and answers.
    static void verifySecondStartFindsTheFirst(SingleInstance& first, const QString& profile) {
        int activations = 0;
        QVERIFY2(first.listen([&activations] { ++activations; }), qPrintable(first.errorText()));
        bool answered = false;
        QString error;
        std::unique_ptr<QThread> second(QThread::create([&] {
            SingleInstance later(profile);
            answered = later.claim() == SingleInstance::Claim::alreadyRunning &&
                       later.activateRunning(std::chrono::seconds(10));
            error = later.errorText();
        }));
        second->start();
        QTRY_VERIFY_WITH_TIMEOUT(second->isFinished(), 30000);
        QVERIFY2(answered, qPrintable(error));
        QCOMPARE(activations, 1);
    }

private Q_SLOTS:
    void init() {
        QVERIFY(m_place.isValid());
        static int round = 0;
        const QString base = m_place.filePath(QString::number(++round));
        m_runtime = base + QStringLiteral("/runtime");
        m_cache = base + QStringLiteral("/cache");
        m_profile = base + QStringLiteral("/config/Quillpost");
        QVERIFY(QDir().mkpath(m_runtime));
        QVERIFY(::chmod(encoded(m_runtime).constData(), 0700) == 0);
        qputenv("XDG_RUNTIME_DIR", encoded(m_runtime));
        qputenv("XDG_CACHE_HOME", encoded(m_cache));
    }
    void cleanupTestCase() {
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_CACHE_HOME");
    }

    // The runtime folder as a session may leave it, or as another user may have made it first.
    void lockAndSocketStayInAPrivateFolder_data() {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<bool>("inRuntime");
        QTest::newRow("private") << "0700" << true;
        QTest::newRow("open to all") << "0777" << false;
        QTest::newRow("open to all, sticky like /tmp") << "1777" << false;
        QTest::newRow("readable by the group") << "0750" << false;
        QTest::newRow("another user's") << "nobody" << false;
        QTest::newRow("a link to a private folder") << "link" << false;
        QTest::newRow("not set") << "unset" << false;
        QTest::newRow("relative") << "relative" << false;
    }
    void lockAndSocketStayInAPrivateFolder() {
        QFETCH(QString, runtime);
        QFETCH(bool, inRuntime);
        if (runtime == QStringLiteral("unset")) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else if (runtime == QStringLiteral("relative")) {
            qputenv("XDG_RUNTIME_DIR", "run");
        } else if (runtime == QStringLiteral("link")) {
            const QString target = m_runtime + QStringLiteral("-target");
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QDir(m_runtime).removeRecursively());
            QVERIFY(QFile::link(target, m_runtime));
        } else if (runtime == QStringLiteral("nobody")) {
            const passwd* nobody = ::getpwnam("nobody");
            if (::geteuid() != 0 || !nobody)
                QSKIP("giving a folder to another user needs root and a user 'nobody'");
            QVERIFY(::chown(encoded(m_runtime).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        } else {
            QVERIFY(::chmod(encoded(m_runtime).constData(), runtime.toUInt(nullptr, 8)) == 0);
        }

        SingleInstance first(m_profile);
        const QString folder = inRuntime ? m_runtime : m_cache + QStringLiteral("/quillpost-run");
        QCOMPARE(QFileInfo(first.serverName()).path(), folder);
        QCOMPARE(first.claim(), SingleInstance::Claim::first);
        QCOMPARE(modeOf(folder), mode_t(0700));
        QVERIFY(QDir(m_runtime).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).isEmpty() ||
                inRuntime);
        verifySecondStartFindsTheFirst(first, m_profile);
    }

    // Without a private runtime folder and with the cache's own folder not private either (left open, or
    // put there by someone else), the check is skipped and says why: nothing lands in a shared folder.
    void noPrivateFolderSkipsTheCheck_data() {
        QTest::addColumn<QString>("own");
        QTest::newRow("open to all") << "0777";
        QTest::newRow("a link") << "link";
        QTest::newRow("a file") << "file";
    }
    void noPrivateFolderSkipsTheCheck() {
        QFETCH(QString, own);
        QVERIFY(::chmod(encoded(m_runtime).constData(), 0777) == 0);
        const QString folder = m_cache + QStringLiteral("/quillpost-run");
        QVERIFY(QDir().mkpath(m_cache));
        if (own == QStringLiteral("link")) {
            QVERIFY(QFile::link(m_runtime, folder));
        } else if (own == QStringLiteral("file")) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(encoded(folder).constData(), 0777) == 0);
        }
        SingleInstance instance(m_profile);
        QCOMPARE(instance.claim(), SingleInstance::Claim::undecided);
        QCOMPARE(instance.serverName(), QString());
        QVERIFY2(instance.errorText().contains(folder), qPrintable(instance.errorText()));
        QVERIFY(!instance.listen([] {}));
        QVERIFY(QDir(m_runtime).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
