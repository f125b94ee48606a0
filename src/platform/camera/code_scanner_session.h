#pragma once

#include "platform/camera_code_scanner.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QVideoSink>
#include <memory>
#include <optional>

class CodeDecoder;

/// What a scanner publishes: whether it has started once, whether it runs now, its zoom, and why it could
/// not open its camera, if it could not.
struct CodeScannerState {
    bool isInitialized = false;
    bool isRunning = false;
    double zoomScale = 0.0;
    std::optional<QString> failure;
};

/// One open scanner: frames from its source are shown in its view and read on a worker thread, one at a
/// time; a frame that arrives while another is being read is dropped, never queued. Detections and state
/// changes are signalled on the thread the scanner lives in (the user-interface thread).
class CodeScannerSession : public QObject {
    Q_OBJECT

public:
    CodeScannerSession(std::unique_ptr<FrameSource> source, CodeScannerSettings settings,
                       QObject* parent = nullptr);
    /// Stops the source and waits for the frame being read, if any.
    ~CodeScannerSession() override;

    [[nodiscard]] const CodeScannerSettings& settings() const { return m_settings; }
    [[nodiscard]] const CodeScannerState& state() const { return m_state; }
    [[nodiscard]] FrameSource* source() const { return m_source.get(); }

    /// Shows the frames in `sink` (null: nowhere). The first view starts a scanner that starts by itself.
    void setView(QVideoSink* sink);
    void start();
    void stop();
    /// Stops for good and waits until no frame is being read. Later calls do nothing.
    QCoro::Task<void> release();

    /// Applies a zoom from 0 to 1 while the scanner runs; other values and other times are ignored.
    void setZoomScale(double scale);
    /// Asks the camera to focus at a point of the frame (0..1 both ways); false when it cannot.
    bool focusAt(QPointF normalizedPoint);

    /// Frames read so far and frames dropped because one was being read (for measurements).
    [[nodiscard]] quint64 decodedFrames() const { return m_decodedFrames; }
    [[nodiscard]] quint64 droppedFrames() const { return m_droppedFrames; }

Q_SIGNALS:
    void detected(const CodeDetection& detection);
    void stateChanged();

private:
    void onFrame(const QVideoFrame& frame);
    void onDecoded();
    void onActiveChanged(bool active);
    void onFailed(const QString& description);
    [[nodiscard]] bool isPausedAfterReport() const;
    void publish(CodeScannerState state);

    CodeScannerSettings m_settings;
    std::unique_ptr<FrameSource> m_source;
    std::shared_ptr<const CodeDecoder> m_decoder;
    QThreadPool m_pool;
    // Brings the result of the frame being read back to this thread.
    QFutureWatcher<QList<ScannedCode>> m_inFlight;
    bool m_busy = false;
    bool m_released = false;
    QPointer<QVideoSink> m_view;
    CodeScannerState m_state;
    QElapsedTimer m_sinceReport;
    QStringList m_lastReported;
    quint64 m_decodedFrames = 0;
    quint64 m_droppedFrames = 0;
};
