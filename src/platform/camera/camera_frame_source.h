#pragma once

#include "frame_source.h"
#include "platform/camera_code_scanner.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QPointer>
#include <QVideoSink>
#include <memory>

/// What the format choice looks at in one of a camera's video formats.
struct CameraFormatOption {
    QSize resolution;
    /// Compressed frames (JPEG) must be decoded before they can be read.
    bool compressed = false;
    float maxFrameRate = 0;
};

/// The index of the format to use for a preferred resolution: that resolution exactly, else the smallest
/// one that covers it, else the largest; among equal sizes uncompressed and faster formats first. -1 for
/// an empty list.
[[nodiscard]] int preferredCameraFormat(const QList<CameraFormatOption>& options, QSize preferred);

/// Frames from one of the device's cameras (QCamera into a QVideoSink). The camera is opened on start;
/// without a camera, or when it cannot be opened, `failed` carries the platform's description.
class CameraFrameSource : public FrameSource {
    Q_OBJECT

public:
    explicit CameraFrameSource(CodeScannerSettings settings, QObject* parent = nullptr);
    ~CameraFrameSource() override;

    void start() override;
    void stop() override;
    [[nodiscard]] bool isActive() const override;
    void setZoomScale(double scale) override;
    [[nodiscard]] double zoomScale() const override;
    bool focusAt(QPointF normalizedPoint) override;

private:
    bool openCamera();

    CodeScannerSettings m_settings;
    QMediaCaptureSession m_capture;
    QVideoSink m_sink;
    std::unique_ptr<QCamera> m_camera;
};
