#pragma once

#include "frame_source.h"

#include <QImage>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

/// Frames from a still image, repeated at a fixed interval while active: what tests and previews show the
/// scanner instead of a camera. The image can be changed while it runs (a code comes into view or leaves).
class ImageFrameSource : public FrameSource {
    Q_OBJECT

public:
    explicit ImageFrameSource(QImage image = {},
                              std::chrono::milliseconds interval = std::chrono::milliseconds(100),
                              QObject* parent = nullptr);
    /// A source that fails to start with `description`, like a missing or refused camera.
    [[nodiscard]] static std::unique_ptr<ImageFrameSource> failing(QString description);

    void start() override;
    void stop() override;
    [[nodiscard]] bool isActive() const override { return m_timer.isActive(); }
    void setZoomScale(double scale) override { m_zoomScale = scale; }
    [[nodiscard]] double zoomScale() const override { return m_zoomScale; }
    bool focusAt(QPointF normalizedPoint) override;

    /// Shows another image from the next frame on; a null image stops the frames.
    void setImage(const QImage& image);
    /// Where the last focus request pointed, if any.
    [[nodiscard]] std::optional<QPointF> lastFocusPoint() const { return m_lastFocusPoint; }

    /// A frame holding `image` as the camera would deliver it (32-bit BGRX).
    [[nodiscard]] static QVideoFrame frameFromImage(const QImage& image);

private:
    void emitFrame();

    QImage m_image;
    QVideoFrame m_frame;
    QTimer m_timer;
    double m_zoomScale = 0.0;
    std::optional<QPointF> m_lastFocusPoint;
    std::optional<QString> m_failure;
};
