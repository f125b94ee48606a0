// The receiver-QR page controller: QR only with duplicate reports suppressed, the first usable text
// returned trimmed, later detections ignored, closing without a result.
#include "camera_test_doubles.h"
#include "features/sender/recipient_qr_scanner_controller.h"
#include "support/code_images.h"

#include <QSignalSpy>
#include <QTest>
#include <QVideoSink>

namespace {
CodeDetection detectionOf(const QStringList& values) {
    CodeDetection detection;
    for (const QString& value : values) {
        ScannedCode code;
        if (value != QLatin1String("<none>"))
            code.rawValue = value;
        detection.codes << code;
    }
    return detection;
}
} // namespace

class RecipientQrScannerControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void scannerSettings();
    void returnsFirstUsableText_data();
    void returnsFirstUsableText();
    void closingReturnsNothing();
    void readsOnlyQrFromCameraFrames_data();
    void readsOnlyQrFromCameraFrames();

private:
    std::unique_ptr<Registry> m_registry;
    ImageScannerService m_camera;
};

// QtTest runs this before every test function and every data row, so no opened scanner or returned
// code carries over. The camera is replaced before its service goes into the registry, so that
// both belong to the same fake.
void RecipientQrScannerControllerTest::init() {
    m_camera = ImageScannerService();
    m_registry = std::make_unique<Registry>();
    m_registry->overrideWithValue(cameraCodeScannerProvider, m_camera.service());
}

void RecipientQrScannerControllerTest::scannerSettings() {
    RecipientQrScannerController controller;
    controller.attachTo(*m_registry);
    // Attaching alone must open exactly one scanner. A failed QCOMPARE leaves the test, so first()
    // below never runs on an empty list.
    QCOMPARE(m_camera.opened->size(), 1);
    const CodeScannerSettings settings = m_camera.opened->first();
    QCOMPARE(settings.formats, QList<CodeFormat>{CodeFormat::qrCode});
    QCOMPARE(settings.detectionSpeed, DetectionSpeed::noDuplicates);
    QCOMPARE(settings.facing, CameraFacing::back);
    QVERIFY(settings.autoStart);
    QVERIFY(!settings.preferredResolution.has_value());
}

void RecipientQrScannerControllerTest::returnsFirstUsableText_data() {
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("returned");
    QTest::newRow("trimmed") << QStringList{"  3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d\n"}
                             << "3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d";
    QTest::newRow("two codes: the first") << QStringList{"first", "second"} << "first";
    QTest::newRow("two codes: the first with text") << QStringList{"<none>", "  ", "second"} << "second";
    QTest::newRow("not a uuid still returned") << QStringList{"hello"} << "hello";
    // A null QString marks a row where nothing may be returned. The test checks isNull(), so an
    // empty but non-null string would be taken as an expected result.
    QTest::newRow("nothing usable") << QStringList{"<none>", "\t"} << QString();
}

void RecipientQrScannerControllerTest::returnsFirstUsableText() {
    QFETCH(QStringList, codes);
    QFETCH(QString, returned);
    RecipientQrScannerController controller;
    controller.attachTo(*m_registry);
    QSignalSpy finished(&controller, &CameraPageController::finished);
    controller.handleDetection(detectionOf(codes));
    // With nothing usable the page must stay open: no signal, and a scanner still there for the
    // next detection.
    if (returned.isNull()) {
        QVERIFY(finished.isEmpty());
        QVERIFY(!controller.hasReturnedCode());
        QVERIFY(controller.scanner() != nullptr);
        return;
    }
    QCOMPARE(finished.size(), 1);
    // The signal carries whether a code was returned, then its text.
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(finished.first().at(1).toString(), returned);
    QVERIFY(controller.hasReturnedCode());
    QCOMPARE(controller.scanner(), nullptr);
    // After a result, neither another detection nor close() may emit again, so the count stays at
    // one.
    controller.handleDetection(detectionOf({"later"}));
    controller.close();
    QCOMPARE(finished.size(), 1);
}

void RecipientQrScannerControllerTest::closingReturnsNothing() {
    RecipientQrScannerController controller;
    controller.attachTo(*m_registry);
    QSignalSpy finished(&controller, &CameraPageController::finished);
    controller.close();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toString(), QString());
    // A detection that arrives after closing must not turn the cancelled page into a second,
    // successful finish.
    controller.handleDetection(detectionOf({"late"}));
    QCOMPARE(finished.size(), 1);
}

void RecipientQrScannerControllerTest::readsOnlyQrFromCameraFrames_data() {
    QTest::addColumn<QString>("barcode");
    QTest::addColumn<bool>("read");
    // The numbers are passed to zint as its -b symbology, here QR Code and Data Matrix.
    QTest::newRow("qr") << "58" << true;
    QTest::newRow("data matrix") << "71" << false;
}

// Runs the whole path from camera image to result. The image is put in place before the controller
// attaches, and the spaces around its payload check that trimming also applies to text decoded
// from a frame.
void RecipientQrScannerControllerTest::readsOnlyQrFromCameraFrames() {
    QFETCH(QString, barcode);
    QFETCH(bool, read);
    *m_camera.image =
        frameWithCode(renderWithZint({"-b", barcode, "-d", " 0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9 "}));
    RecipientQrScannerController controller;
    controller.attachTo(*m_registry);
    QSignalSpy finished(&controller, &CameraPageController::finished);
    QVideoSink view;
    controller.scanner()->setView(&view);
    if (read) {
        // Decoding finishes later, so this keeps the event loop running for up to 20 seconds until
        // the signal comes.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"));
    } else {
        // A missing signal proves nothing before frames have been examined, so at least three must
        // be decoded first.
        QTRY_VERIFY_WITH_TIMEOUT(controller.scanner()->session()->decodedFrames() >= 3, 20000);
        QVERIFY(finished.isEmpty());
    }
}

QTEST_MAIN(RecipientQrScannerControllerTest)
#include "tst_recipient_qr_scanner_controller.moc"
