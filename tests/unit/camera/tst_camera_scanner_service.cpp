// The camera code scanner service as the camera pages find it: the host only holds its place, the camera
// module makes the platform's own scanner there on first use, and a scanner registered before (a test's)
// is the one used.
#include "base/failure.h"
#include "camera_test_doubles.h"

#include <QTest>

namespace {
const QString cameraName = QString::fromLatin1(ServiceName::cameraCodeScanner);

/// Something registered under another name, to show where the scanner's place is.
class OtherService : public PlatformService {};
} // namespace

class CameraScannerServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() {
        for (const QString& name : PlatformServices::registeredNames())
            PlatformServices::unregisterService(name);
    }

    void firstUseFillsThePlace_data() {
        QTest::addColumn<bool>("placeHeld");
        QTest::addColumn<QStringList>("namesAfter");
        QTest::newRow("place held by the host")
            << true << QStringList{QStringLiteral("before"), cameraName, QStringLiteral("after")};
        QTest::newRow("nothing registered")
            << false << QStringList{QStringLiteral("before"), QStringLiteral("after"), cameraName};
    }
    void firstUseFillsThePlace() {
        QFETCH(bool, placeHeld);
        QFETCH(QStringList, namesAfter);
        PlatformServices::registerService(QStringLiteral("before"), std::make_shared<OtherService>());
        if (placeHeld)
            PlatformServices::registerService(cameraName, std::make_shared<DeferredPlatformService>());
        PlatformServices::registerService(QStringLiteral("after"), std::make_shared<OtherService>());
        QVERIFY(!PlatformServices::find<CameraCodeScanner>(cameraName));

        Registry registry;
        const auto scanner = registry.read(cameraCodeScannerProvider);
        QVERIFY(scanner);
        QCOMPARE(PlatformServices::find<CameraCodeScanner>(cameraName), scanner);
        QCOMPARE(PlatformServices::registeredNames(), namesAfter);
        // A later page (a new registry) finds the same scanner.
        Registry later;
        QCOMPARE(later.read(cameraCodeScannerProvider), scanner);
    }

    void aRegisteredScannerIsUsed() {
        ImageScannerService camera;
        const auto registered = camera.service();
        PlatformServices::registerService(cameraName, registered);
        Registry registry;
        QCOMPARE(registry.read(cameraCodeScannerProvider), registered);
    }

    // Something else under the scanner's name is a fault to report, not a place to overwrite.
    void anotherKindOfServiceIsLeftAlone() {
        const auto other = std::make_shared<OtherService>();
        PlatformServices::registerService(cameraName, other);
        Registry registry;
        QVERIFY_THROWS_EXCEPTION(StateFailure, registry.read(cameraCodeScannerProvider));
        QCOMPARE(PlatformServices::find<PlatformService>(cameraName), other);
    }
};

QTEST_GUILESS_MAIN(CameraScannerServiceTest)
#include "tst_camera_scanner_service.moc"
