#pragma once

#include <QObject>
#include <QPointF>
#include <QString>
#include <QVideoFrame>

/// Where a scanner's frames come from: a camera, or an image. Frames, state changes and failures are
/// signalled on the thread the source lives in.
class FrameSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~FrameSource() override;

    /// Starts delivering frames; `activeChanged(true)` follows, or `failed` when it cannot.
    virtual void start() = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;

    /// Zoom from 0 (widest) to 1 (closest); sources without zoom keep the value only.
    virtual void setZoomScale(double scale) = 0;
    [[nodiscard]] virtual double zoomScale() const = 0;

    /// Asks the source to focus at a point of the frame (0..1 in both directions); false when it cannot.
    virtual bool focusAt(QPointF normalizedPoint) = 0;

Q_SIGNALS:
    void frameArrived(const QVideoFrame& frame);
    void activeChanged(bool active);
    /// The source could not start or stopped working; the description is the platform's own.
    void failed(const QString& description);
};
