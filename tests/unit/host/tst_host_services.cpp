// The host registers its platform services by name, in a fixed order, with working implementations
// where the application needs them at start-up.
#include "platform/package_info.h"
#include "platform/platform_services.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "platform/url_opener.h"
#include "platform_registration.h"

#include <QStandardPaths>
#include <QTest>

class HostServicesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void registersEveryServiceInOrder() {
        registerPlatformServices();
        QCOMPARE(PlatformServices::registeredNames(),
                 QStringList({"serial_ports", "secure_store", "camera_code_scanner", "package_info",
                              "preferences", "url_opener"}));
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
};

QTEST_GUILESS_MAIN(HostServicesTest)
#include "tst_host_services.moc"
