// decode_bench: how many 1280x720 frames per second the camera code scanner reads on one core, for a
// frame holding a code and for an empty frame, with every format and with Data Matrix only; then the
// rate of the whole pipeline (frames in, one read at a time, the rest dropped).
//   decode_bench [--seconds S]
#include "bench_stats.h"
#include "platform/camera/code_decoder.h"
#include "platform/camera/code_scanner_session.h"
#include "platform/camera/image_frame_source.h"
#include "support/code_images.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QVideoFrameFormat>
#include <cstdio>
#include <cstring>

namespace {
/// The frame as most cameras deliver it: 8-bit luma first (NV12), chroma neutral.
QVideoFrame nv12Frame(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_NV12));
    frame.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < gray.height(); ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), gray.constScanLine(y),
                    gray.width());
    std::memset(frame.bits(1), 128, frame.mappedBytes(1));
    frame.unmap();
    return frame;
}

/// Milliseconds per read, one sample per read, for at least `seconds`.
std::vector<double> timeReads(const CodeDecoder& decoder, const QVideoFrame& frame, double seconds,
                              int* found) {
    std::vector<double> samples;
    QElapsedTimer total;
    total.start();
    while (total.nsecsElapsed() < qint64(seconds * 1e9) || samples.size() < 20) {
        QElapsedTimer one;
        one.start();
        *found = int(decoder.decode(frame).size());
        samples.push_back(double(one.nsecsElapsed()) / 1e6);
    }
    return samples;
}

void report(const char* formats, const char* content, const std::vector<double>& samples, int found) {
    const double median = bench::median(samples);
    std::printf("%-17s %-12s %6zu reads  median %6.2f ms  p90 %6.2f ms  min %6.2f ms  -> %6.1f frames/s  "
                "(codes found: %d)\n",
                formats, content, samples.size(), median, bench::percentile(samples, 90),
                bench::percentile(samples, 0), 1000.0 / median, found);
}

/// Frames offered every millisecond for `seconds`: how many the pipeline reads and how many it drops.
void pipeline(const QImage& image, const char* formats, QList<CodeFormat> only, double seconds) {
    CodeScannerSettings settings;
    settings.formats = std::move(only);
    settings.detectionSpeed = DetectionSpeed::unrestricted;
    CodeScannerSession session(std::make_unique<ImageFrameSource>(image, std::chrono::milliseconds(1)),
                               settings);
    session.start();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("pipeline %-17s read %6.1f frames/s, dropped %6.1f frames/s\n", formats,
                double(session.decodedFrames()) / seconds, double(session.droppedFrames()) / seconds);
}
} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("seconds per case"),
                                           QStringLiteral("s"), QStringLiteral("3"));
    parser.addOption(secondsOption);
    parser.process(app);
    const double seconds = parser.value(secondsOption).toDouble();

    const QImage qr = frameWithCode(renderWithZint({"-b", "58", "-d", "https://quillpost.example/c/0042"}));
    const QImage dataMatrix =
        frameWithCode(renderWithZint({"-b", "71", "--gs1", "-d", "[01]04606203090341[21]5Hx%Lb[91]EE06"}));
    const QImage empty = frameWithCode({});
    if (qr.isNull() || dataMatrix.isNull()) {
        std::fprintf(stderr, "zint is needed to render the codes\n");
        return 1;
    }

    const CodeDecoder all(allCodeFormats());
    const CodeDecoder onlyDataMatrix({CodeFormat::dataMatrix});
    std::printf("1280x720 NV12 frames, one thread\n");
    const auto measure = [&](const char* formats, const char* content, const CodeDecoder& decoder,
                             const QVideoFrame& frame) {
        int found = 0;
        const std::vector<double> samples = timeReads(decoder, frame, seconds, &found);
        report(formats, content, samples, found);
    };
    measure("all formats", "qr code", all, nv12Frame(qr));
    measure("all formats", "data matrix", all, nv12Frame(dataMatrix));
    measure("all formats", "empty", all, nv12Frame(empty));
    measure("data matrix only", "data matrix", onlyDataMatrix, nv12Frame(dataMatrix));
    measure("data matrix only", "empty", onlyDataMatrix, nv12Frame(empty));
    measure("all formats", "qr (BGRX)", all, ImageFrameSource::frameFromImage(qr));

    pipeline(qr, "all formats, qr", {}, seconds);
    pipeline(empty, "all formats, empty", {}, seconds);
    return 0;
}
