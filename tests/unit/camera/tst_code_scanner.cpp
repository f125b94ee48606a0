// The camera code scanner fed with frames of codes rendered by zint: every symbology read to its exact
// text, the format restrictions, the pixel layouts cameras deliver, dropping frames while one is read,
// the detection modes, zoom, failures and release.
#include "platform/camera/camera_frame_source.h"
#include "platform/camera/code_decoder.h"
#include "platform/camera/code_scanner_session.h"
#include "platform/camera/image_frame_source.h"
#include "support/code_images.h"
#include "support/run_sync.h"

#include <QEventLoop>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVideoFrameFormat>
#include <cmath>
#include <cstring>

// Makes CodeFormat known to Qt's meta type system, through which QTest stores the cells of
// addColumn<CodeFormat> and hands them to QFETCH. The macro specialises a Qt template, so it has
// to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(CodeFormat)

namespace {
/// An open scanner on an image source, with every detection it reported.
struct ImageScanner {
    // Not owned: the session takes the source over in openScanner, so this pointer is valid only
    // while `session` lives. Tests use it to swap the picture in mid-run.
    ImageFrameSource* source = nullptr;
    std::unique_ptr<CodeScannerSession> session;
    // Shared with the lambda connected in openScanner, so that detections still land in this list
    // after the struct has been returned by value.
    std::shared_ptr<QList<CodeDetection>> detections = std::make_shared<QList<CodeDetection>>();
    // Becomes true when a detection is delivered outside the application's thread and is not
    // reset, so one check at the end of a test covers the detections so far.
    std::shared_ptr<bool> offThread = std::make_shared<bool>(false);
};

// Builds a started scanner whose source shows `image` with `interval` between frames.
ImageScanner openScanner(const QImage& image, CodeScannerSettings settings,
                         std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
    ImageScanner scanner;
    auto source = std::make_unique<ImageFrameSource>(image, interval);
    // The address has to be taken before the move below, which leaves the local pointer null.
    scanner.source = source.get();
    scanner.session = std::make_unique<CodeScannerSession>(std::move(source), std::move(settings));
    // Connected before start() so that no early detection is missed. With no context object the
    // lambda runs directly in the emitting thread, which is what gives the thread comparison
    // inside it a meaning. It captures the two shared pointers and not the local struct, which it
    // would outlive.
    QObject::connect(
        scanner.session.get(), &CodeScannerSession::detected,
        [detections = scanner.detections, offThread = scanner.offThread](const CodeDetection& d) {
            detections->append(d);
            if (QThread::currentThread() != qApp->thread())
                *offThread = true;
        });
    scanner.session->start();
    return scanner;
}

// An empty `formats` list means no restriction. The default speed reports a code again on each
// frame read, which tests comparing the number of frames with the number of detections depend on.
CodeScannerSettings settingsFor(QList<CodeFormat> formats,
                                DetectionSpeed speed = DetectionSpeed::unrestricted) {
    CodeScannerSettings settings;
    settings.formats = std::move(formats);
    settings.detectionSpeed = speed;
    return settings;
}

// Uses symbology number 58, the same as the "qr" row below. A failed rendering is not checked here
// and would show up only as a code that is never detected.
QImage qrFrame(const QString& text) {
    return frameWithCode(
        renderWithZint({QStringLiteral("-b"), QStringLiteral("58"), QStringLiteral("-d"), text}));
}

QImage dataMatrixFrame(const QString& text) {
    return frameWithCode(
        renderWithZint({QStringLiteral("-b"), QStringLiteral("71"), QStringLiteral("-d"), text}));
}

/// A frame in another pixel layout, with the luma of `image` (chroma neutral, alpha opaque).
QVideoFrame frameInLayout(const QImage& image, QVideoFrameFormat::PixelFormat layout) {
    // The gray copy supplies the luma for the YUV and Y8 layouts, the four-byte copy the pixels
    // for RGBA.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const QImage rgb = image.convertToFormat(QImage::Format_RGBA8888);
    QVideoFrame frame(QVideoFrameFormat(image.size(), layout));
    // An invalid frame tells the caller that mapping failed; readsCameraPixelLayouts checks for it
    // before decoding.
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // Plane 0 carries the luma, so filling starts at plane 1: one interleaved chroma plane for
    // NV12, two for YUV420P. Packed layouts and Y8 have a single plane and skip the loop.
    for (int plane = 1; plane < frame.planeCount(); ++plane)
        std::memset(frame.bits(plane), 128, frame.mappedBytes(plane));
    for (int y = 0; y < image.height(); ++y) {
        const uchar* luma = gray.constScanLine(y);
        // Rows are found by bytesPerLine, not by the image width, because a video buffer may pad
        // its lines. The cast makes the product 64 bits wide on 64-bit platforms.
        uchar* row = frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0);
        for (int x = 0; x < image.width(); ++x) {
            // YUYV and UYVY take two bytes per pixel and differ in which comes first: for x = 3,
            // YUYV puts the luma in byte 6 and chroma in byte 7, UYVY the other way round.
            switch (layout) {
            case QVideoFrameFormat::Format_YUYV:
                row[2 * x] = luma[x];
                row[2 * x + 1] = 128;
                break;
            case QVideoFrameFormat::Format_UYVY:
                row[2 * x] = 128;
                row[2 * x + 1] = luma[x];
                break;
            case QVideoFrameFormat::Format_RGBA8888:
                std::memcpy(row + 4 * x, rgb.constScanLine(y) + 4 * x, 4);
                break;
            // Covers NV12, YUV420P and Y8, whose first plane holds one luma byte per pixel. A
            // packed layout without its own case would be filled wrongly here, so a new one needs
            // a case above.
            default:
                row[x] = luma[x];
            }
        }
    }
    // Ends the write access; the decoder has to map the frame again to read it.
    frame.unmap();
    return frame;
}
} // namespace

// QTest calls a slot ending in _data first to fill the table, then runs the slot of the same name
// once per row.
class CodeScannerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsEverySymbology_data();
    void readsEverySymbology();
    void restrictedFormats_data();
    void restrictedFormats();
    void readsCameraPixelLayouts_data();
    void readsCameraPixelLayouts();
    void dropsFramesWhileOneIsRead();
    void suppressesDuplicateReports();
    void zoomOnlyWhileRunningAndInRange_data();
    void zoomOnlyWhileRunningAndInRange();
    void failingSourceIsPublished();
    void noCameraOnThisMachine();
    void releaseEndsReports();
    void preferredCameraFormat_data();
    void preferredCameraFormat();
};

void CodeScannerTest::readsEverySymbology_data() {
    QTest::addColumn<QStringList>("zint");
    QTest::addColumn<CodeFormat>("format");
    QTest::addColumn<QString>("text");
    // Takes the columns in the order they were added: arguments for zint, expected format,
    // expected text.
    const auto row = [](const char* tag, QStringList zint, CodeFormat format, QString text) {
        QTest::newRow(tag) << zint << format << text;
    };
    // ECI 26 marks the QR text as UTF-8, so the Cyrillic comes back unchanged.
    row("qr", {"-b", "58", "--eci=26", "-d", "Привет, Quillpost 123"}, CodeFormat::qrCode,
        QStringLiteral("Привет, Quillpost 123"));
    row("data matrix", {"-b", "71", "-d", "DM-0042 text"}, CodeFormat::dataMatrix, "DM-0042 text");
    // The group separators of GS1 stay in the text (after the variable-length AI 10 and 21).
    row("gs1 data matrix", {"-b", "71", "--gs1", "-d", "[01]04606203090341[21]5Hx%Lb[91]EE06[92]dGVzdA=="},
        CodeFormat::dataMatrix, QStringLiteral("0104606203090341215Hx%Lb\x1d") + "91EE06\x1d" + "92dGVzdA==");
    // For the EAN and UPC rows zint gets the digits without the check digit, and the text must
    // come back with it. Here 3 x (9 + 3 + 5 + 7) + (6 + 8 + 0) = 86, so the check digit is 4,
    // which brings the sum to 90.
    row("ean-8", {"-b", "13", "-d", "9638507"}, CodeFormat::ean8, "96385074");
    row("ean-13", {"-b", "13", "-d", "400638133393"}, CodeFormat::ean13, "4006381333931");
    row("upc-a", {"-b", "34", "-d", "03600029145"}, CodeFormat::upcA, "036000291452");
    // The check digit is that of the expanded number: 0123456 stands for 01234500006, whose
    // weighted sum is 3 x 12 + 9 = 45, giving 5.
    row("upc-e", {"-b", "37", "-d", "0123456"}, CodeFormat::upcE, "01234565");
    // Plain Code 39 has no lower-case letters, so this text is in capitals, while the Code 93 and
    // Code 128 rows mix the cases.
    row("code 39", {"-b", "8", "-d", "CODE-39 TEST"}, CodeFormat::code39, "CODE-39 TEST");
    row("code 93", {"-b", "25", "-d", "CODE93 test"}, CodeFormat::code93, "CODE93 test");
    row("code 128", {"-b", "20", "-d", "Code128 test"}, CodeFormat::code128, "Code128 test");
    // Codabar's start and stop characters are not part of the text.
    row("codabar", {"-b", "18", "-d", "A40156B"}, CodeFormat::codabar, "40156");
    // Interleaved 2 of 5 encodes digits in pairs, so the sample has an even number of them.
    row("itf", {"-b", "3", "-d", "12345678"}, CodeFormat::itf, "12345678");
    row("pdf417", {"-b", "55", "-d", "PDF417 sample text"}, CodeFormat::pdf417, "PDF417 sample text");
    row("aztec", {"-b", "92", "-d", "Aztec sample"}, CodeFormat::aztec, "Aztec sample");
}

void CodeScannerTest::readsEverySymbology() {
    QFETCH(QStringList, zint);
    QFETCH(CodeFormat, format);
    QFETCH(QString, text);
    // Checking the rendering first makes a zint problem fail at once, instead of looking like a
    // code that could not be read within twenty seconds.
    const QImage code = renderWithZint(zint);
    QVERIFY2(!code.isNull(), "zint renders the code");

    // With no format restriction the decoder has to recognise the symbology by itself, so the
    // comparison of `format` below is a real test and not an echo of the settings.
    ImageScanner scanner = openScanner(frameWithCode(code), settingsFor({}));
    QTRY_VERIFY_WITH_TIMEOUT(!scanner.detections->isEmpty(), 20000);
    const CodeDetection first = scanner.detections->first();
    QCOMPARE(first.codes.size(), 1);
    QCOMPARE(first.codes.first().format, format);
    QVERIFY(first.codes.first().rawValue.has_value());
    QCOMPARE(*first.codes.first().rawValue, text);
    QVERIFY2(!*scanner.offThread, "detections arrive on the user-interface thread");
}

// Each of the two formats meets a frame of its own kind and one of the other. Without the matching
// rows, a decoder that read nothing at all would pass.
void CodeScannerTest::restrictedFormats_data() {
    QTest::addColumn<QImage>("frame");
    QTest::addColumn<CodeFormat>("only");
    QTest::addColumn<bool>("read");
    QTest::newRow("data matrix only ignores qr") << qrFrame("QR text") << CodeFormat::dataMatrix << false;
    QTest::newRow("data matrix only reads data matrix")
        << dataMatrixFrame("DM text") << CodeFormat::dataMatrix << true;
    QTest::newRow("qr only ignores data matrix") << dataMatrixFrame("DM text") << CodeFormat::qrCode << false;
    QTest::newRow("qr only reads qr") << qrFrame("QR text") << CodeFormat::qrCode << true;
}

void CodeScannerTest::restrictedFormats() {
    QFETCH(QImage, frame);
    QFETCH(CodeFormat, only);
    QFETCH(bool, read);
    ImageScanner scanner = openScanner(frame, settingsFor({only}));
    if (read) {
        QTRY_VERIFY_WITH_TIMEOUT(!scanner.detections->isEmpty(), 20000);
        QCOMPARE(scanner.detections->first().codes.first().format, only);
    } else {
        // Silence proves something only if frames were really examined, so the test waits for
        // three decoded frames and not for a length of time.
        QTRY_VERIFY_WITH_TIMEOUT(scanner.session->decodedFrames() >= 3, 20000);
        QVERIFY(scanner.detections->isEmpty());
    }
}

void CodeScannerTest::readsCameraPixelLayouts_data() {
    // The layout travels through the table as an int and is cast back in the test, so the Qt enum
    // needs no meta type of its own here.
    QTest::addColumn<int>("layout");
    QTest::newRow("nv12") << int(QVideoFrameFormat::Format_NV12);
    QTest::newRow("yuv420p") << int(QVideoFrameFormat::Format_YUV420P);
    QTest::newRow("yuyv") << int(QVideoFrameFormat::Format_YUYV);
    QTest::newRow("uyvy") << int(QVideoFrameFormat::Format_UYVY);
    QTest::newRow("y8") << int(QVideoFrameFormat::Format_Y8);
    QTest::newRow("rgba") << int(QVideoFrameFormat::Format_RGBA8888);
    QTest::newRow("bgrx") << int(QVideoFrameFormat::Format_BGRX8888);
}

void CodeScannerTest::readsCameraPixelLayouts() {
    QFETCH(int, layout);
    const QImage image = qrFrame("layout test");
    const auto pixelFormat = QVideoFrameFormat::PixelFormat(layout);
    // BGRX comes from the image source's own conversion, since frameInLayout has no case for it.
    // The format comparison below confirms that both routes gave the layout the row asks for.
    const QVideoFrame frame = pixelFormat == QVideoFrameFormat::Format_BGRX8888
                                  ? ImageFrameSource::frameFromImage(image)
                                  : frameInLayout(image, pixelFormat);
    QVERIFY(frame.isValid());
    QCOMPARE(frame.pixelFormat(), pixelFormat);
    // Decodes directly, with no session or thread between, so a failure here points at the
    // handling of the pixel layout.
    const QList<ScannedCode> codes = CodeDecoder({CodeFormat::qrCode}).decode(frame);
    QCOMPARE(codes.size(), 1);
    QCOMPARE(codes.first().rawValue.value_or(QString()), QStringLiteral("layout test"));
}

void CodeScannerTest::dropsFramesWhileOneIsRead() {
    // Frames every millisecond, each taking several to read: most must be dropped, none queued.
    ImageScanner scanner = openScanner(qrFrame("busy"), settingsFor({}), std::chrono::milliseconds(1));
    // A real event loop: QTest's waits sleep between rounds, and frames would only come while none is read.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (scanner.session->decodedFrames() >= 10)
            loop.quit();
    });
    poll.start(5);
    // Stops the loop if ten frames are never read; the first check after the loop then fails and
    // the test does not hang.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(scanner.session->decodedFrames() >= 10);
    QVERIFY(scanner.session->droppedFrames() > 0);
    // The code is in every frame and repeats are not held back, so each frame read must have given
    // exactly one detection. A mismatch means a lost or doubled report.
    QCOMPARE(qsizetype(scanner.session->decodedFrames()), scanner.detections->size());
}

void CodeScannerTest::suppressesDuplicateReports() {
    const QImage a = qrFrame("code A");
    ImageScanner scanner = openScanner(a, settingsFor({CodeFormat::qrCode}, DetectionSpeed::noDuplicates));
    // Five frames show the same code, yet only the first may be reported.
    QTRY_VERIFY_WITH_TIMEOUT(scanner.session->decodedFrames() >= 5, 20000);
    QCOMPARE(scanner.detections->size(), 1);

    scanner.source->setImage(qrFrame("code B"));
    QTRY_COMPARE_WITH_TIMEOUT(scanner.detections->size(), 2, 20000);
    QCOMPARE(scanner.detections->at(1).codes.first().rawValue.value_or(QString()), QStringLiteral("code B"));
    // An empty frame does not reset the memory; a different code does.
    scanner.source->setImage(frameWithCode({}));
    // Counted after the image change. Three more frames are awaited, not one, because a read
    // already under way may still be of the previous picture.
    const quint64 decoded = scanner.session->decodedFrames();
    QTRY_VERIFY_WITH_TIMEOUT(scanner.session->decodedFrames() >= decoded + 3, 20000);
    // Only the last reported code is remembered: B has replaced A, so A counts as new although it
    // was reported at the start.
    scanner.source->setImage(a);
    QTRY_COMPARE_WITH_TIMEOUT(scanner.detections->size(), 3, 20000);
}

void CodeScannerTest::zoomOnlyWhileRunningAndInRange_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("applied");
    QTest::newRow("middle") << 0.5 << 0.5;
    QTest::newRow("closest") << 1.0 << 1.0;
    QTest::newRow("widest") << 0.0 << 0.0;
    QTest::newRow("above") << 1.5 << 0.25;
    QTest::newRow("below") << -0.1 << 0.25;
    // Comparisons with NaN are false, so a range check that looks only for values below 0 or above
    // 1 would let it through.
    QTest::newRow("not a number") << std::nan("") << 0.25;
}

void CodeScannerTest::zoomOnlyWhileRunningAndInRange() {
    QFETCH(double, scale);
    QFETCH(double, applied);
    auto source = std::make_unique<ImageFrameSource>(frameWithCode({}));
    CodeScannerSession session(std::move(source), settingsFor({}));
    session.setZoomScale(0.7);
    QCOMPARE(session.state().zoomScale, 0.0); // not running yet: ignored
    session.start();
    QVERIFY(session.state().isRunning && session.state().isInitialized);
    session.setZoomScale(0.25);
    // Created after the 0.25 was set, so that it counts only the signal caused by the row's scale:
    // one for an accepted 0.5, none for a refused 1.5.
    QSignalSpy changes(&session, &CodeScannerSession::stateChanged);
    session.setZoomScale(scale);
    QCOMPARE(session.state().zoomScale, applied);
    // The session's published state and the source must agree; a scale kept in one alone would
    // fail.
    QCOMPARE(session.source()->zoomScale(), applied);
    QCOMPARE(changes.size(), applied == 0.25 ? 0 : 1);
}

void CodeScannerTest::failingSourceIsPublished() {
    CodeScannerSession session(ImageFrameSource::failing(QStringLiteral("No camera detected")),
                               settingsFor({}));
    // The spy has to exist before setView, which sets off the start whose failure is the single
    // expected change.
    QSignalSpy changes(&session, &CodeScannerSession::stateChanged);
    QVideoSink view;
    session.setView(&view); // shows the view: the scanner starts by itself and fails
    QTRY_COMPARE(changes.size(), 1);
    QCOMPARE(session.state().failure.value_or(QString()), QStringLiteral("No camera detected"));
    QVERIFY(!session.state().isRunning);
    QVERIFY(!session.state().isInitialized);
    // After a failed start both controls must be harmless to call: the zoom is set without a
    // camera, and focusing answers false.
    session.setZoomScale(0.5);
    QVERIFY(!session.focusAt(QPointF(0.5, 0.5)));
    // Releasing must also finish for a session that never got running; runSync would otherwise
    // keep waiting.
    runSync(session.release());
}

void CodeScannerTest::noCameraOnThisMachine() {
    if (!QMediaDevices::videoInputs().isEmpty())
        QSKIP("this machine has a camera");
    // Uses the default scanner with the platform's own source, so the outcome depends on the
    // machine; hence the skip above when a camera is connected.
    const auto scanner = CameraCodeScanner().createScanner(settingsFor({}));
    QVideoSink view;
    scanner->setView(&view);
    QTRY_VERIFY(scanner->state().failure.has_value());
    QVERIFY(!scanner->state().isRunning);
}

void CodeScannerTest::releaseEndsReports() {
    ImageScanner scanner = openScanner(qrFrame("release"), settingsFor({}), std::chrono::milliseconds(5));
    QTRY_VERIFY_WITH_TIMEOUT(!scanner.detections->isEmpty(), 20000);
    runSync(scanner.session->release());
    // Taken after the release has finished, since reports may still arrive while it is being
    // awaited.
    const qsizetype reported = scanner.detections->size();
    QVERIFY(!scanner.session->state().isRunning);
    // At one frame every 5 ms this leaves room for about twenty more, and the lambda is still
    // connected, so a late report would be counted.
    QTest::qWait(100);
    QCOMPARE(scanner.detections->size(), reported);
    runSync(scanner.session->release()); // a second release does nothing
}

void CodeScannerTest::preferredCameraFormat_data() {
    // Each option: WIDTHxHEIGHT, "j" when compressed, "@" frame rate.
    QTest::addColumn<QString>("options");
    // The expected result is a zero-based index into the options, with -1 for no choice. The
    // wanted size is 1920x1080 throughout.
    QTest::addColumn<int>("chosen");
    QTest::newRow("exact") << "640x480@30 1920x1080@30 3840x2160@30" << 1;
    // Being uncompressed outranks the frame rate: the option at 15 frames per second wins over the
    // compressed one at 30.
    QTest::newRow("exact uncompressed first") << "1920x1080j@30 1920x1080@15" << 1;
    QTest::newRow("exact faster first") << "1920x1080@15 1920x1080@30" << 1;
    // Both 3840x2160 and 2560x1440 cover the wanted size; the smaller of them wins, whatever the
    // order of the list.
    QTest::newRow("smallest covering") << "1280x720@30 3840x2160@30 2560x1440@30" << 2;
    // Nothing covers 1920x1080, so the largest remaining size is taken: 1280x720 has 921,600
    // pixels, 800x600 has 480,000.
    QTest::newRow("largest below") << "640x480@30 1280x720@30 800x600@30" << 1;
    QTest::newRow("none") << "" << -1;
}

void CodeScannerTest::preferredCameraFormat() {
    QFETCH(QString, options);
    QFETCH(int, chosen);
    QList<CameraFormatOption> parsed;
    // Skipping empty parts turns the empty string of the last row into an empty option list, not
    // into one malformed option.
    for (const QString& item : options.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList sizeAndRate = item.split(u'@');
        QString size = sizeAndRate.first();
        CameraFormatOption option;
        // For "1920x1080j@30" the size part is "1920x1080j": the j sets `compressed` and must be
        // cut off, or the height would fail to convert and become 0.
        option.compressed = size.endsWith(u'j');
        if (option.compressed)
            size.chop(1);
        const QStringList sides = size.split(u'x');
        option.resolution = QSize(sides[0].toInt(), sides[1].toInt());
        option.maxFrameRate = sizeAndRate.last().toFloat();
        parsed << option;
    }
    // The leading :: is needed because the test slot of the same name hides the free function
    // inside the class.
    QCOMPARE(::preferredCameraFormat(parsed, QSize(1920, 1080)), chosen);
}

QTEST_MAIN(CodeScannerTest)
#include "tst_code_scanner.moc"
