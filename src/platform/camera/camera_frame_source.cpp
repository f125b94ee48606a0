/*
 * Runs a device camera and passes its frames on as signals. start() opens the camera the first
 * time through openCamera(), which picks the device and video format; stop() keeps the camera
 * object, so a later start() resumes with the same one. Frames go from the camera through
 * m_capture into m_sink and out as frameArrived, and problems come out as failed. Zoom and focus
 * act on the open camera and do nothing before it exists.
 */
#include "camera_frame_source.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <algorithm>
#include <tuple>

int preferredCameraFormat(const QList<CameraFormatOption>& options, QSize preferred) {
    const auto area = [](QSize size) { return qint64(size.width()) * size.height(); };
    const auto covers = [&](QSize size) {
        return size.width() >= preferred.width() && size.height() >= preferred.height();
    };
    // Smaller keys are better: exact size, then covering sizes from the smallest, then the rest from the
    // largest; then uncompressed; then the higher frame rate.
    const auto key = [&](const CameraFormatOption& option) {
        const QSize size = option.resolution;
        const int rank = size == preferred ? 0 : covers(size) ? 1 : 2;
        // For a preferred 1280x720, 1920x1080 and 3840x2160 both get rank 1 and the smaller area
        // wins. If only 640x480 and 320x240 exist, both get rank 2 and the negated areas, -307200
        // against -76800, put the larger first.
        const qint64 sizeOrder = rank == 1 ? area(size) : rank == 2 ? -area(size) : 0;
        return std::make_tuple(rank, sizeOrder, option.compressed, -option.maxFrameRate);
    };
    int best = -1;
    // The strict comparison keeps the earliest of formats with equal keys.
    for (int i = 0; i < options.size(); ++i)
        if (best < 0 || key(options[i]) < key(options[best]))
            best = i;
    return best;
}

CameraFrameSource::CameraFrameSource(CodeScannerSettings settings, QObject* parent)
    : FrameSource(parent)
    , m_settings(std::move(settings)) {
    m_capture.setVideoSink(&m_sink);
    // The sink may be fed from the camera's own thread; frames then reach the scanner through the event
    // loop, where it drops those it has no time for.
    connect(&m_sink, &QVideoSink::videoFrameChanged, this, &FrameSource::frameArrived);
}

CameraFrameSource::~CameraFrameSource() {
    if (m_camera)
        m_camera->stop();
    m_capture.setCamera(nullptr);
    m_capture.setVideoSink(nullptr);
}

void CameraFrameSource::start() {
    // openCamera() has already emitted failed when it returns false.
    if (!m_camera && !openCamera())
        return;
    m_camera->start();
    // Some back-ends refuse at once and report it only through error(), without a signal.
    if (m_camera->error() != QCamera::NoError)
        Q_EMIT failed(m_camera->errorString());
}

void CameraFrameSource::stop() {
    if (m_camera)
        m_camera->stop();
}

bool CameraFrameSource::isActive() const {
    return m_camera && m_camera->isActive();
}

void CameraFrameSource::setZoomScale(double scale) {
    if (!m_camera)
        return;
    const float minimum = m_camera->minimumZoomFactor();
    const float maximum = m_camera->maximumZoomFactor();
    // With factors from 1 to 5, a scale of 0.25 sets 1 + 0.25 * 4 = 2. A camera without zoom has
    // equal limits and is left alone.
    if (maximum > minimum)
        m_camera->setZoomFactor(minimum + float(scale) * (maximum - minimum));
}

double CameraFrameSource::zoomScale() const {
    if (!m_camera)
        return 0.0;
    const float minimum = m_camera->minimumZoomFactor();
    const float maximum = m_camera->maximumZoomFactor();
    // Avoids dividing by zero for a camera without zoom.
    if (maximum <= minimum)
        return 0.0;
    return std::clamp(double(m_camera->zoomFactor() - minimum) / double(maximum - minimum), 0.0, 1.0);
}

bool CameraFrameSource::focusAt(QPointF normalizedPoint) {
    if (!m_camera || !m_camera->supportedFeatures().testFlag(QCamera::Feature::CustomFocusPoint))
        return false;
    m_camera->setCustomFocusPoint(normalizedPoint);
    if (m_camera->isFocusModeSupported(QCamera::FocusModeAuto))
        m_camera->setFocusMode(QCamera::FocusModeAuto);
    return true;
}

bool CameraFrameSource::openCamera() {
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    if (devices.isEmpty()) {
        Q_EMIT failed(QStringLiteral("No camera detected"));
        return false;
    }
    const auto wanted =
        m_settings.facing == CameraFacing::front ? QCameraDevice::FrontFace : QCameraDevice::BackFace;
    const auto facing = std::find_if(devices.begin(), devices.end(), [&](const QCameraDevice& device) {
        return device.position() == wanted;
    });
    // A camera that reports no position matches neither facing, so the default camera is taken,
    // and the first in the list if there is no default.
    const QCameraDevice device = facing != devices.end() ? *facing : QMediaDevices::defaultVideoInput();

    m_camera = std::make_unique<QCamera>(device.isNull() ? devices.first() : device);
    if (m_settings.preferredResolution) {
        const QList<QCameraFormat> formats = m_camera->cameraDevice().videoFormats();
        QList<CameraFormatOption> options;
        for (const QCameraFormat& format : formats)
            options.append({format.resolution(), format.pixelFormat() == QVideoFrameFormat::Format_Jpeg,
                            format.maxFrameRate()});
        const int chosen = preferredCameraFormat(options, *m_settings.preferredResolution);
        // options was filled in the order of formats, so the index fits both lists.
        if (chosen >= 0)
            m_camera->setCameraFormat(formats[chosen]);
    }
    // Connected before start() runs the camera, so that its first changes and errors are not
    // missed.
    connect(m_camera.get(), &QCamera::activeChanged, this, &FrameSource::activeChanged);
    connect(m_camera.get(), &QCamera::errorOccurred, this,
            [this](QCamera::Error, const QString& description) { Q_EMIT failed(description); });
    m_capture.setCamera(m_camera.get());
    return true;
}
