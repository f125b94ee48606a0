/*
 * A still image is converted once into a video frame, which a timer then emits again and again;
 * the running timer is itself the active state. The image can be swapped at any time without
 * touching the timer. A source made by failing answers start with the failed signal and never runs
 * its timer.
 */
#include "image_frame_source.h"

#include <QVideoFrameFormat>
#include <cstring>

ImageFrameSource::ImageFrameSource(QImage image, std::chrono::milliseconds interval, QObject* parent)
    : FrameSource(parent) {
    setImage(image);
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &ImageFrameSource::emitFrame);
}

std::unique_ptr<ImageFrameSource> ImageFrameSource::failing(QString description) {
    auto source = std::make_unique<ImageFrameSource>();
    source->m_failure = std::move(description);
    return source;
}

void ImageFrameSource::start() {
    if (m_failure) {
        Q_EMIT failed(*m_failure);
        return;
    }
    if (m_timer.isActive())
        return;
    m_timer.start();
    Q_EMIT activeChanged(true);
    // The first frame comes at once, as from a camera that is already streaming.
    QTimer::singleShot(0, this, [this] {
        // stop may run before this queued call does, and no frame may follow it.
        if (m_timer.isActive())
            emitFrame();
    });
}

void ImageFrameSource::stop() {
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    Q_EMIT activeChanged(false);
}

bool ImageFrameSource::focusAt(QPointF normalizedPoint) {
    m_lastFocusPoint = normalizedPoint;
    return true;
}

void ImageFrameSource::setImage(const QImage& image) {
    m_image = image;
    // A null image gives an invalid frame, which emitFrame skips while the timer runs on, so a
    // later image appears without a new start.
    m_frame = image.isNull() ? QVideoFrame() : frameFromImage(image);
}

QVideoFrame ImageFrameSource::frameFromImage(const QImage& image) {
    // RGB32 lies in memory as B, G, R, X on little-endian machines and as X, R, G, B on big-endian ones.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const auto pixelFormat = QSysInfo::ByteOrder == QSysInfo::LittleEndian
                                 ? QVideoFrameFormat::Format_BGRX8888
                                 : QVideoFrameFormat::Format_XRGB8888;
    QVideoFrame frame(QVideoFrameFormat(rgb.size(), pixelFormat));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const int rowBytes = rgb.width() * 4;
    // Copied row by row because the frame may pad its lines: 101 pixels take 404 bytes, but
    // bytesPerLine can be larger.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), rgb.constScanLine(y), rowBytes);
    frame.unmap();
    return frame;
}

void ImageFrameSource::emitFrame() {
    if (m_frame.isValid())
        Q_EMIT frameArrived(m_frame);
}
