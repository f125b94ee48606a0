// The sender's camera page controller: returning the first usable code, the repeat rule of automatic
// sending on a hand-moved clock, delivery outcomes, the format switch with its scanner restart, closing,
// and the camera that cannot be opened.
#include "base/failure.h"
#include "camera_test_doubles.h"
#include "features/qr_scanner_screen/qr_scanner_screen_controller.h"
#include "support/code_images.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QVideoSink>

namespace {
/// "<none>" stands for a code without text.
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

/// A camera page as its opener makes it: attached to a registry with a fake camera, clock and sender.
struct Page {
    // The order of the members matters: they are destroyed from last to first, so the controller
    // goes before the sender it points to and the registry it is attached to.
    Registry registry;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    ImageScannerService camera;
    FakeAutomaticSender sender;
    // Held by pointer so that a test can destroy or replace the controller while the rest of the
    // page stays alive.
    std::unique_ptr<QrScannerScreenController> controller = std::make_unique<QrScannerScreenController>();

    // The overrides and the sender are in place before attachTo, so the controller meets the fakes
    // from the start. Automatic sending is switched on last, through the same call the page's
    // switch would make.
    explicit Page(bool autoSend = false) {
        registry.overrideWithValue(cameraCodeScannerProvider, camera.service());
        registry.overrideWithValue<SteadyClock>(scanClockProvider, clock);
        // A short duration lets successMarkShowsThenHides wait for the mark to disappear in real
        // time; the hand-moved clock does not drive it.
        registry.overrideWithValue(scanSuccessMarkDurationProvider, std::make_shared<Duration>(50));
        controller->setAutoSender(&sender);
        controller->attachTo(registry);
        if (autoSend)
            controller->setAutoSend(true);
    }

    /// Shows the codes `after` the previous sighting.
    void see(const QStringList& values, std::chrono::milliseconds after = std::chrono::milliseconds(100)) {
        // The clock moves before the detection is handed over, so `after` is the age of the
        // previous sighting when the controller looks. The detection bypasses the scanner, and the
        // default of 100 ms stays well inside the one-second repeat limit.
        clock->advance(after);
        controller->handleDetection(detectionOf(values));
    }
};
} // namespace

// The tests feed detections by hand through Page::see, except readsCodeFromCameraFrames, which
// runs real frames through the scanner.
class QrScannerScreenControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scannerSettings_data();
    void scannerSettings();
    void returnsFirstUsableCode_data();
    void returnsFirstUsableCode();
    void ignoresDetectionsWithoutText_data();
    void ignoresDetectionsWithoutText();
    void codeHeldInViewIsSentOnce();
    void repeatRule_data();
    void repeatRule();
    void whileSendingOnlyRenewsTheSighting();
    void failedDeliveryShowsItsText();
    void successMarkShowsThenHides();
    void formatSwitchRestartsScannerAndForgets();
    void autoSendSwitchClearsErrorAndMemory();
    void closingReturnsNothing();
    void deliveryInFlightOutlivesThePage();
    void readsCodeFromCameraFrames();
    void unavailableCameraKeepsSwitchesUsable_data();
    void unavailableCameraKeepsSwitchesUsable();
};

void QrScannerScreenControllerTest::scannerSettings_data() {
    QTest::addColumn<bool>("onlyDataMatrix");
    QTest::addColumn<QList<CodeFormat>>("formats");
    QTest::newRow("all formats") << false << QList<CodeFormat>{};
    QTest::newRow("data matrix only") << true << QList<CodeFormat>{CodeFormat::dataMatrix};
}

void QrScannerScreenControllerTest::scannerSettings() {
    QFETCH(bool, onlyDataMatrix);
    QFETCH(QList<CodeFormat>, formats);
    const CodeScannerSettings settings = QrScannerScreenController::scannerSettings(onlyDataMatrix);
    QCOMPARE(settings.formats, formats);
    // An empty format list means all of them: effectiveFormats expands it to 13 entries, while a
    // list of one stays at one.
    QCOMPARE(settings.effectiveFormats().size(), onlyDataMatrix ? 1 : 13);
    QCOMPARE(settings.detectionSpeed, DetectionSpeed::normal);
    QCOMPARE(settings.preferredResolution, std::optional<QSize>(QSize(1920, 1080)));
    QCOMPARE(settings.facing, CameraFacing::back);
    QVERIFY(settings.autoStart);
}

// The rows give the codes of a single detection and the text the page must return for them.
void QrScannerScreenControllerTest::returnsFirstUsableCode_data() {
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("returned");
    QTest::newRow("trimmed") << QStringList{" A1 \n"} << "A1";
    // The first code has no text and the second trims to nothing, so both are passed over and the
    // third is returned.
    QTest::newRow("textless and blank skipped") << QStringList{"<none>", " \t", "B"} << "B";
    QTest::newRow("first of two") << QStringList{"C", "D"} << "C";
    // U+FEFF does not count as white space for QString::trimmed, so this row passes only if the
    // controller trims it specially.
    QTest::newRow("bom and no-break space trimmed") << QStringList{QStringLiteral("\uFEFF E\u00A0")} << "E";
    // The literal is split because a hex escape takes in every hex digit that follows: "\x1d21x"
    // would be read as one character, U+1D21, and an x.
    QTest::newRow("inner separators kept") << QStringList{QStringLiteral("01\x1d"
                                                                         "21x")}
                                           << QStringLiteral("01\x1d"
                                                             "21x");
}

void QrScannerScreenControllerTest::returnsFirstUsableCode() {
    QFETCH(QStringList, codes);
    QFETCH(QString, returned);
    Page page;
    // Has to be created before the sighting: finished is expected while handleDetection is still
    // running, and the count is checked with no waiting.
    QSignalSpy finished(page.controller.get(), &CameraPageController::finished);
    page.see(codes);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(finished.first().at(1).toString(), returned);
    QVERIFY(page.controller->hasReturnedCode());
    // Returning a code also gives up the scanner, so a caller must expect scanner() to be null
    // from then on.
    QCOMPARE(page.controller->scanner(), nullptr);
    // Once a code has been returned, later detections must not make the page finish a second time.
    page.see({"later"});
    QCOMPARE(finished.size(), 1);
    // The page has a sender set, but with automatic sending off it must not be used.
    QVERIFY(page.sender.sent.isEmpty());
}

void QrScannerScreenControllerTest::ignoresDetectionsWithoutText_data() {
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<bool>("autoSend");
    // Both modes are covered, since a detection is sent in one and returned in the other.
    for (const bool autoSend : {false, true}) {
        const QByteArray mode = autoSend ? " (sending)" : " (returning)";
        // newRow copies the tag, so the temporary byte array need not outlive the statement.
        QTest::newRow(("textless" + mode).constData()) << QStringList{"<none>"} << autoSend;
        QTest::newRow(("blank" + mode).constData()) << QStringList{QStringLiteral(" \t\u3000")} << autoSend;
        QTest::newRow(("no codes" + mode).constData()) << QStringList{} << autoSend;
    }
}

void QrScannerScreenControllerTest::ignoresDetectionsWithoutText() {
    QFETCH(QStringList, codes);
    QFETCH(bool, autoSend);
    Page page(autoSend);
    QSignalSpy finished(page.controller.get(), &CameraPageController::finished);
    // A detection with no usable text must leave no trace: the page stays open with its scanner,
    // and lastValue stays empty, so the repeat rule does not start from a blank code.
    page.see(codes);
    QVERIFY(finished.isEmpty());
    QVERIFY(page.sender.sent.isEmpty());
    QVERIFY(!page.controller->isSending());
    QVERIFY(!page.controller->lastValue().has_value());
    QVERIFY(page.controller->scanner() != nullptr);
}

void QrScannerScreenControllerTest::codeHeldInViewIsSentOnce() {
    Page page(true);
    for (int i = 0; i < 100; ++i) { // ten seconds, a detection every 100 ms
        // The sightings span ten times the repeat limit, but each comes 100 ms after the one
        // before. The age counts from the last sighting, not from the sending, so A never becomes
        // new.
        page.see({"A"});
        // Waiting for the delivery to end makes sure that the repeat rule, and not the block on
        // sending twice at a time, holds back the next sighting.
        QTRY_VERIFY(!page.controller->isSending());
    }
    QCOMPARE(page.sender.sent, QStringList{"A"});
}

void QrScannerScreenControllerTest::repeatRule_data() {
    // Sightings: "milliseconds since the previous sighting:codes separated by |".
    QTest::addColumn<QStringList>("sightings");
    QTest::addColumn<QStringList>("sent");
    // One code is remembered at a time: B replaces A, so A is sent again although it was seen only
    // 200 ms earlier.
    QTest::newRow("A, B, A") << QStringList{"0:A", "100:B", "100:A"} << QStringList{"A", "B", "A"};
    QTest::newRow("again after 0.5 s") << QStringList{"0:A", "500:A"} << QStringList{"A"};
    QTest::newRow("again after 1.5 s") << QStringList{"0:A", "1500:A"} << QStringList{"A", "A"};
    // The limit is inclusive: at exactly 1000 ms the code counts as shown anew.
    QTest::newRow("again after exactly 1 s") << QStringList{"0:A", "1000:A"} << QStringList{"A", "A"};
    // The last sighting comes 2.7 s after the sending, but no gap reaches one second, so the code
    // counts as never having left the view.
    QTest::newRow("seen every 0.9 s") << QStringList{"0:A", "900:A", "900:A", "900:A"} << QStringList{"A"};
    // In the second detection A is a repeat and is passed over, and the search goes on to B. The
    // row below shows the opposite limit: once a code has been sent, the rest of that detection is
    // ignored.
    QTest::newRow("repeat skipped, next code sent") << QStringList{"0:A", "100:A|B"} << QStringList{"A", "B"};
    QTest::newRow("one send per detection") << QStringList{"0:A|B"} << QStringList{"A"};
}

void QrScannerScreenControllerTest::repeatRule() {
    QFETCH(QStringList, sightings);
    QFETCH(QStringList, sent);
    Page page(true);
    for (const QString& sighting : sightings) {
        // "100:A|B" splits into "100", the step of the clock, and "A|B", the codes of one
        // detection.
        const auto parts = sighting.split(u':');
        page.see(parts[1].split(u'|'), std::chrono::milliseconds(parts[0].toInt()));
        // Without this wait the next sighting could meet a delivery still in flight and be dropped
        // for that reason.
        QTRY_VERIFY(!page.controller->isSending());
    }
    QCOMPARE(page.sender.sent, sent);
}

void QrScannerScreenControllerTest::whileSendingOnlyRenewsTheSighting() {
    Page page(true);
    // The delivery now stays open until the test completes `pending`, which gives time to show
    // codes during it.
    page.sender.completesAtOnce = false;
    page.see({"A"});
    QVERIFY(page.controller->isSending());
    page.see({"A"}, std::chrono::milliseconds(900)); // renews the sighting of A
    page.see({"B"}, std::chrono::milliseconds(50));  // dropped, not queued
    QCOMPARE(page.sender.sent, QStringList{"A"});
    page.sender.pending.complete(Done{});
    QTRY_VERIFY(!page.controller->isSending());
    // Counting from the sending, A was seen at 900 ms and is seen now at 900 + 50 + 850 = 1800 ms.
    // Had the sighting during the delivery not been recorded, the age would be 1.8 s and A would
    // go out twice.
    page.see({"A"}, std::chrono::milliseconds(850)); // 0.9 s after the renewed sighting: still in view
    QCOMPARE(page.sender.sent, QStringList{"A"});
    // B was dropped earlier without being remembered, so it is still a new code and is sent now.
    page.see({"B"}, std::chrono::milliseconds(50));
    // The extra parentheses keep the comma in the list from splitting the macro's arguments.
    QCOMPARE(page.sender.sent, (QStringList{"A", "B"}));
}

void QrScannerScreenControllerTest::failedDeliveryShowsItsText() {
    Page page(true);
    // The fake rethrows this inside its coroutine, so the controller meets it when it awaits the
    // delivery.
    page.sender.failure =
        std::make_exception_ptr(FormatFailure(QStringLiteral("Сначала выберите корректный UID получателя")));
    page.see({"A"});
    QTRY_VERIFY(!page.controller->isSending());
    QVERIFY(page.controller->hasErrorText());
    // The shown text carries the kind of failure, "FormatException: ", before the message.
    QCOMPARE(page.controller->errorTextValue(),
             QStringLiteral("FormatException: Сначала выберите корректный UID получателя"));
    QVERIFY(!page.controller->isSuccessVisible());
    // A failed delivery still counts for the repeat rule; otherwise a code held in view would be
    // retried with each detection.
    page.see({"A"}); // still in view: not sent again
    QCOMPARE(page.sender.sent, QStringList{"A"});

    page.sender.failure = nullptr;
    // Holding the delivery open makes the state between its start and its end visible to the
    // checks below.
    page.sender.completesAtOnce = false;
    page.see({"B"}); // the next delivery hides the error at once
    QVERIFY(page.controller->isSending());
    QVERIFY(!page.controller->hasErrorText());
    page.sender.pending.complete(Done{});
    QTRY_VERIFY(page.controller->isSuccessVisible());
}

void QrScannerScreenControllerTest::successMarkShowsThenHides() {
    Page page(true);
    QSignalSpy changes(page.controller.get(), &QrScannerScreenController::stateChanged);
    page.see({"A"});
    QTRY_VERIFY(page.controller->isSuccessVisible());
    QVERIFY(!page.controller->isSending());
    // The mark has to go by itself after the overridden duration; no detection or call from the
    // test helps it.
    QTRY_VERIFY(!page.controller->isSuccessVisible());
    QVERIFY(!page.controller->hasErrorText());
}

void QrScannerScreenControllerTest::formatSwitchRestartsScannerAndForgets() {
    Page page(true);
    page.sender.failure = std::make_exception_ptr(StateFailure(QStringLiteral("relay gone")));
    page.see({"A"});
    QTRY_VERIFY(page.controller->hasErrorText());
    page.sender.failure = nullptr;
    // Created after the page already has its first scanner, so the two changes counted later are
    // its removal and the arrival of the new one.
    QSignalSpy scannerChanges(page.controller.get(), &CameraPageController::scannerChanged);

    page.controller->setOnlyDataMatrix(true);
    QVERIFY(page.controller->onlyDataMatrix());
    QVERIFY(page.controller->isRestartingCamera());
    // The old scanner is given up at once and the new one comes later, so there is a stretch with
    // none.
    QCOMPARE(page.controller->scanner(), nullptr);
    QVERIFY(!page.controller->hasErrorText());
    QVERIFY(!page.controller->lastValue().has_value());
    page.controller->setOnlyDataMatrix(false); // ignored while the camera restarts
    QVERIFY(page.controller->onlyDataMatrix());

    QTRY_VERIFY(!page.controller->isRestartingCamera());
    QVERIFY(page.controller->scanner() != nullptr);
    QCOMPARE(scannerChanges.size(), 2);
    // One opening when the page was attached and one for the restart; the switch ignored in
    // between must not add a third.
    QCOMPARE(page.camera.opened->size(), 2);
    QCOMPARE(page.camera.opened->last().formats, QList<CodeFormat>{CodeFormat::dataMatrix});
    // Only 100 ms have passed since A was last seen, so it goes out again only because the switch
    // cleared the memory.
    page.see({"A"}); // the code still in view is sent again
    QTRY_COMPARE(page.sender.sent, (QStringList{"A", "A"}));

    page.controller->setOnlyDataMatrix(true); // unchanged: nothing happens
    QVERIFY(!page.controller->isRestartingCamera());
    QCOMPARE(page.camera.opened->size(), 2);
}

void QrScannerScreenControllerTest::autoSendSwitchClearsErrorAndMemory() {
    Page page(true);
    page.sender.failure = std::make_exception_ptr(StateFailure(QStringLiteral("no")));
    page.see({"A"});
    QTRY_VERIFY(page.controller->hasErrorText());
    page.sender.failure = nullptr;
    // The switch is already on, yet setting it again clears the error and the memory.
    // setOnlyDataMatrix differs: given the value it already has, it does nothing.
    page.controller->setAutoSend(true);
    QVERIFY(!page.controller->hasErrorText());
    QVERIFY(!page.controller->lastSeenAt().has_value());
    page.see({"A"});
    QTRY_COMPARE(page.sender.sent, (QStringList{"A", "A"}));
    QTRY_VERIFY(page.controller->isSuccessVisible());
    page.controller->setAutoSend(false);
    // Switching off takes the success mark away immediately, without waiting for its duration to
    // run out.
    QVERIFY(!page.controller->isSuccessVisible());
    QVERIFY(!page.controller->autoSend());
}

void QrScannerScreenControllerTest::closingReturnsNothing() {
    Page page;
    QSignalSpy finished(page.controller.get(), &CameraPageController::finished);
    page.controller->close();
    // Closing reports through the same signal as a returned code: false with an empty text means
    // that nothing was chosen.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toString(), QString());
    QCOMPARE(page.controller->scanner(), nullptr);
    page.see({"A"});
    // After closing, the format switch must be ignored; acting on it would open a camera for a
    // page that is gone.
    page.controller->setOnlyDataMatrix(true);
    page.controller->close();
    QCOMPARE(finished.size(), 1);
    QVERIFY(!page.controller->onlyDataMatrix());
}

void QrScannerScreenControllerTest::deliveryInFlightOutlivesThePage() {
    Page page(true);
    page.sender.completesAtOnce = false;
    page.see({"A"});
    QVERIFY(page.controller->isSending());
    page.controller->close();
    page.sender.pending.complete(Done{});
    // Runs the event loop for a moment so that the resumed delivery can reach the controller
    // before the check.
    QTest::qWait(20);
    QVERIFY2(!page.controller->isSuccessVisible(), "a closed page shows nothing more");

    Page gone(true);
    gone.sender.completesAtOnce = false;
    gone.see({"B"});
    // The sender belongs to the page and outlives the controller, so the delivery can still be
    // completed. What resumes then must not touch the destroyed controller, and the code must stay
    // sent exactly once.
    gone.controller.reset(); // the page is removed while the delivery is in flight
    gone.sender.pending.complete(Done{});
    QTest::qWait(20);
    QCOMPARE(gone.sender.sent, QStringList{"B"});
}

void QrScannerScreenControllerTest::readsCodeFromCameraFrames() {
    Page page;
    *page.camera.image = frameWithCode(renderWithZint({"-b", "71", "-d", "  from the camera  "}));
    // The page's first controller opened its scanner while the image was still empty, and the
    // service copies the picture on opening. A new controller opens another scanner, which gets
    // the picture set above.
    page.controller.reset(new QrScannerScreenController);
    page.controller->attachTo(page.registry);
    QSignalSpy finished(page.controller.get(), &CameraPageController::finished);
    QVideoSink view;
    page.controller->scanner()->setView(&view); // showing the view starts the scanner
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    // The code was rendered with two spaces at each end, so this also shows that trimming applies
    // to codes read from real frames.
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("from the camera"));
}

// Two ways to have no camera: the service exists but its source fails, or reading the service
// itself throws.
void QrScannerScreenControllerTest::unavailableCameraKeepsSwitchesUsable_data() {
    QTest::addColumn<bool>("withService");
    QTest::newRow("camera refused") << true;
    QTest::newRow("no scanner service") << false;
}

void QrScannerScreenControllerTest::unavailableCameraKeepsSwitchesUsable() {
    QFETCH(bool, withService);
    Registry registry;
    ImageScannerService camera;
    *camera.unavailable = true;
    if (withService)
        registry.overrideWithValue(cameraCodeScannerProvider, camera.service());
    else
        registry.overrideWith(cameraCodeScannerProvider,
                              [](ProviderRef&) -> std::shared_ptr<CameraCodeScanner> {
                                  throw StateFailure(QStringLiteral("no camera code scanner registered"));
                              });
    // Two warnings are expected: one for the scanner made on attaching, one for the scanner made
    // after the format switch. QTest fails a test whose announced message does not arrive, so the
    // count must match exactly.
    if (!withService) // each scanner the page makes tells the log why the camera is missing
        for (int i = 0; i < 2; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no camera code scanner"));
    QrScannerScreenController controller;
    controller.attachTo(registry);
    QVideoSink view;
    controller.scanner()->setView(&view);
    QTRY_VERIFY(controller.scanner()->isUnavailable());
    QVERIFY(!controller.scanner()->isRunning());

    // No sender is set here; the switch itself has to work without one and without a camera.
    controller.setAutoSend(true);
    QVERIFY(controller.autoSend());
    controller.setOnlyDataMatrix(true);
    QTRY_VERIFY(!controller.isRestartingCamera());
    QVERIFY(controller.scanner() != nullptr);
    // The format switch made another scanner object, so the view has to be given again before that
    // one tries to start and reports its failure.
    controller.scanner()->setView(&view);
    QTRY_VERIFY(controller.scanner()->isUnavailable());
    QSignalSpy finished(&controller, &CameraPageController::finished);
    controller.close();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
}

QTEST_MAIN(QrScannerScreenControllerTest)
#include "tst_qr_scanner_screen_controller.moc"
