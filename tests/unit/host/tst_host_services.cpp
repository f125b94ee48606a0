// The host registers its platform services by name, in a fixed order, with working implementations
// where the application needs them at start-up.
#include "platform/package_info.h"
#include "platform/platform_services.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "platform/url_opener.h"
#include "platform_registration.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

class HostServicesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void registersEveryServiceInOrder() {
        registerPlatformServices();
        QCOMPARE(PlatformServices::registeredNames(),
                 QStringList({"serial_ports", "secure_store", "camera_code_scanner", "package_info",
                              "preferences", "url_opener"}));
        // The camera's place only: its scanner, and the libraries behind it, come with the first camera page.
        QVERIFY(PlatformServices::find<DeferredPlatformService>("camera_code_scanner"));
        QVERIFY(PlatformServices::find<SecureStore>("secure_store"));
        QVERIFY(PlatformServices::find<PreferencesStore>("preferences"));
        QVERIFY(PlatformServices::find<UrlOpener>("url_opener"));
    }

    void packageInformationComesFromTheBuild() {
        auto info = PlatformServices::get<PackageInfo>("package_info");
        QCOMPARE(info->versionName(), QStringLiteral(QUILLPOST_VERSION));
        bool ok = false;
        QVERIFY(info->buildNumber().toLongLong(&ok) >= 1);
        QVERIFY(ok);
    }

    void preferencesSurviveANewStoreObject() {
        QStandardPaths::setTestModeEnabled(true);
        auto preferences = PlatformServices::get<PreferencesStore>("preferences");
        preferences->setString("host_test_key", "значение");
        preferences->setBool("host_test_flag", true);
        preferences->setStringList("host_test_list", {"a", "b"});
        SettingsPreferencesStore fresh;
        QCOMPARE(fresh.getString("host_test_key"), std::optional<QString>("значение"));
        QCOMPARE(fresh.getBool("host_test_flag"), std::optional<bool>(true));
        QCOMPARE(fresh.getStringList("host_test_list"), std::optional<QStringList>({"a", "b"}));
        QCOMPARE(fresh.getBool("host_test_key"), std::nullopt);
        fresh.remove("host_test_key");
        QCOMPARE(preferences->getString("host_test_key"), std::nullopt);
    }

    // The settings file has no list type of its own: a list of one item, or of none, must still come back
    // as that list when the program reads the file afresh at its next start (the recent receivers hold
    // one UID after the first delivery). Runs last: it points the user's settings at folders of its own.
    void listsOfAnyLengthSurviveTheNextStart_data() {
        QTest::addColumn<QStringList>("list");
        QTest::newRow("none") << QStringList();
        QTest::newRow("one") << QStringList{"9054f6c3-0f8b-4fc6-b667-d7bc491bed25"};
        QTest::newRow("one with a comma") << QStringList{"a, b"};
        QTest::newRow("two") << QStringList{"первый", "второй"};
    }
    void listsOfAnyLengthSurviveTheNextStart() {
        QFETCH(QStringList, list);
        QTemporaryDir written;
        QTemporaryDir nextStart;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, written.path());
        SettingsPreferencesStore().setStringList("host_test_list", list);
        // This process answers from what it cached while writing; a copy at a new place is parsed anew.
        QDirIterator files(written.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            const QString copy = QDir(nextStart.path()).filePath(QDir(written.path()).relativeFilePath(file));
            QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
            QVERIFY(QFile::copy(file, copy));
        }
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nextStart.path());
        QCOMPARE(SettingsPreferencesStore().getStringList("host_test_list"),
                 std::optional<QStringList>(list));
    }

    // The file holds allowed senders, recent receivers and the portal's token: the first write makes it
    // the user's alone whatever the umask, later (atomic, replacing) writes keep it so, and a file an
    // older version left readable to others is tightened when the store is made at the next start.
    void preferencesFileIsTheUsersAlone() {
        QTemporaryDir folder;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        const mode_t previousMask = ::umask(022);
        const auto restoreMask = qScopeGuard([&] { ::umask(previousMask); });
        const auto modeOf = [](const QString& path) {
            struct stat status {};
            return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
        };

        SettingsPreferencesStore().setString("host_test_token", "secret");
        QDirIterator files(folder.path(), QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(files.hasNext());
        const QString file = files.next();
        QVERIFY2(!files.hasNext(), qPrintable(files.next()));
        QCOMPARE(modeOf(file), 0600u);
        SettingsPreferencesStore().setStringList("host_test_list", {"a", "b"});
        QCOMPARE(modeOf(file), 0600u);

        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
        SettingsPreferencesStore atNextStart;
        QCOMPARE(modeOf(file), 0600u);
        QCOMPARE(atNextStart.getString("host_test_token"), std::optional<QString>("secret"));
    }
};

QTEST_GUILESS_MAIN(HostServicesTest)
#include "tst_host_services.moc"
