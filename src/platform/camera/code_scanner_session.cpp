/*
 * Each frame from the source goes to the view at once, and at most one at a time goes to a single
 * worker thread for decoding. The watcher brings the result back to the session's thread, where
 * onDecoded applies the detection speed and emits the codes. State takes another path: the
 * source's activeChanged and failed signals each build a changed copy of the state, and publish
 * stores and announces it. Once m_released is set, start, frames and results are ignored.
 */
#include "code_scanner_session.h"

#include "code_decoder.h"
#include "frame_source.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

CodeScannerSession::CodeScannerSession(std::unique_ptr<FrameSource> source, CodeScannerSettings settings,
                                       QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_source(std::move(source))
    , m_decoder(std::make_shared<const CodeDecoder>(m_settings.effectiveFormats())) {
    // One worker: a frame is read while the next ones are shown, and never two at once.
    m_pool.setMaxThreadCount(1);
    connect(m_source.get(), &FrameSource::frameArrived, this, &CodeScannerSession::onFrame);
    connect(m_source.get(), &FrameSource::activeChanged, this, &CodeScannerSession::onActiveChanged);
    connect(m_source.get(), &FrameSource::failed, this, &CodeScannerSession::onFailed);
    connect(&m_inFlight, &QFutureWatcherBase::finished, this, &CodeScannerSession::onDecoded);
}

CodeScannerSession::~CodeScannerSession() {
    // Flag and disconnect come before stop, since a source may emit activeChanged(false) from stop
    // and that would signal stateChanged from a session being destroyed.
    m_released = true;
    m_source->disconnect(this);
    m_source->stop();
    m_pool.waitForDone();
}

void CodeScannerSession::setView(QVideoSink* sink) {
    m_view = sink;
    if (!sink || !m_settings.autoStart)
        return;
    // Started from the event loop, not while the view is being built: a camera that fails at once would
    // otherwise change the page's state in the middle of creating the view.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The view may have gone, or the scanner started or failed, before this queued call
            // runs. Because isInitialized stays true after the first start, a later view does not
            // restart a scanner that was stopped.
            if (m_view && !m_state.isInitialized && !m_state.failure)
                start();
        },
        Qt::QueuedConnection);
}

void CodeScannerSession::start() {
    if (m_released || m_source->isActive())
        return;
    m_source->start();
}

void CodeScannerSession::stop() {
    m_source->stop();
}

QCoro::Task<void> CodeScannerSession::release() {
    if (m_released)
        co_return;
    m_released = true;
    m_view = nullptr;
    m_source->stop();
    if (m_busy) {
        // Copied first: the coroutine must not read the member after its object may be gone.
        QFuture<QList<ScannedCode>> inFlight = m_inFlight.future();
        co_await inFlight;
    }
}

void CodeScannerSession::setZoomScale(double scale) {
    // Every comparison with NaN is false, so the range test alone would let NaN through to the
    // source.
    if (!m_state.isRunning || !std::isfinite(scale) || scale < 0.0 || scale > 1.0)
        return;
    m_source->setZoomScale(scale);
    CodeScannerState next = m_state;
    // Read back from the source, so the published zoom is the value it holds rather than the one
    // requested.
    next.zoomScale = m_source->zoomScale();
    publish(next);
}

bool CodeScannerSession::focusAt(QPointF normalizedPoint) {
    if (!m_state.isRunning)
        return false;
    // Points outside the frame move to the nearest edge instead of being refused: (1.2, -0.1)
    // becomes (1.0, 0.0).
    const QPointF point(std::clamp(normalizedPoint.x(), 0.0, 1.0), std::clamp(normalizedPoint.y(), 0.0, 1.0));
    return m_source->focusAt(point);
}

void CodeScannerSession::onFrame(const QVideoFrame& frame) {
    if (m_released)
        return;
    // Shown before the pause and busy tests, so the picture keeps moving while frames go unread.
    if (m_view)
        m_view->setVideoFrame(frame);
    if (isPausedAfterReport())
        return;
    // Set here and cleared in onDecoded, both on the session's thread, so the flag needs no lock.
    // Frames skipped by the pause return earlier and are not counted as dropped.
    if (m_busy) {
        ++m_droppedFrames;
        return;
    }
    m_busy = true;
    // The job captures the decoder and the frame by value and not the session, so the worker
    // touches no session member.
    const std::shared_ptr<const CodeDecoder> decoder = m_decoder;
    // A watcher rather than QFuture::then(context): Qt 6.4 deadlocks at exit when such a continuation is
    // still queued.
    m_inFlight.setFuture(QtConcurrent::run(&m_pool, [decoder, frame] { return decoder->decode(frame); }));
}

void CodeScannerSession::onDecoded() {
    // Cleared before any early return; otherwise one cancelled or empty result would block all
    // later decoding.
    m_busy = false;
    ++m_decodedFrames;
    const QFuture<QList<ScannedCode>> finished = m_inFlight.future();
    if (m_released || finished.isCanceled() || finished.resultCount() == 0)
        return;
    const QList<ScannedCode> codes = finished.result();
    if (codes.isEmpty())
        return;
    if (m_settings.detectionSpeed == DetectionSpeed::noDuplicates) {
        QStringList values;
        for (const ScannedCode& code : codes)
            if (code.rawValue)
                values << *code.rawValue;
        // Sorted so that the decoder's order does not matter: B, A after A, B counts as the same
        // detection. Frames without codes return earlier and leave m_lastReported alone, so a code
        // that leaves the view and comes back is not reported again.
        values.sort();
        if (values == m_lastReported)
            return;
        if (!values.isEmpty())
            m_lastReported = values;
    }
    m_sinceReport.start();
    Q_EMIT detected(CodeDetection{codes});
}

void CodeScannerSession::onActiveChanged(bool active) {
    CodeScannerState next = m_state;
    next.isRunning = active;
    if (active) {
        next.isInitialized = true;
        next.failure.reset();
        next.zoomScale = m_source->zoomScale();
    }
    publish(next);
}

void CodeScannerSession::onFailed(const QString& description) {
    CodeScannerState next = m_state;
    next.isRunning = false;
    next.failure = description;
    publish(next);
}

bool CodeScannerSession::isPausedAfterReport() const {
    // The timer is invalid until the first report, so that one is never delayed. With a report at
    // 0 ms, a frame at 200 ms is only shown and one at 400 ms is read again.
    return m_settings.detectionSpeed == DetectionSpeed::normal && m_sinceReport.isValid() &&
           !m_sinceReport.hasExpired(normalDetectionPauseMs);
}

void CodeScannerSession::publish(CodeScannerState state) {
    // Stored before the signal, so a slot that calls state() sees the new values.
    m_state = std::move(state);
    Q_EMIT stateChanged();
}
