/*
 * Wraps an optional CodeScannerSession for QML: state reads and view commands are forwarded to it,
 * and without one the reads give fixed values and the commands do nothing. The view attaches with
 * setView and detaches with clearView; the owning page ends the scanner's life with dispose, or
 * awaits release itself.
 */
#include "live_code_scanner.h"

#include <QQmlEngine>

namespace {
// The coroutine owns the scanner while the release is awaited, so the caller need not wait.
// deleteLater leaves the deletion to the event loop, so scanner code still on the call stack can
// finish.
QCoro::Task<void> releaseAndDelete(std::unique_ptr<LiveCodeScanner> scanner) {
    try {
        co_await scanner->release();
    } catch (...) {
        // A scanner that fails to let go is deleted all the same.
    }
    scanner.release()->deleteLater();
}
} // namespace

LiveCodeScanner::LiveCodeScanner(std::unique_ptr<CodeScannerSession> session, QObject* parent)
    : QObject(parent)
    , m_session(std::move(session)) {
    // The pages own their scanners; the view only borrows them.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    if (m_session)
        connect(m_session.get(), &CodeScannerSession::stateChanged, this, &LiveCodeScanner::stateChanged);
}

LiveCodeScanner::~LiveCodeScanner() = default;

bool LiveCodeScanner::isInitialized() const {
    return m_session && m_session->state().isInitialized;
}

bool LiveCodeScanner::isRunning() const {
    return m_session && m_session->state().isRunning;
}

double LiveCodeScanner::zoomScale() const {
    return m_session ? m_session->state().zoomScale : 0.0;
}

// A session that has not initialised yet is not unavailable; only a missing session or a recorded
// failure is.
bool LiveCodeScanner::isUnavailable() const {
    return !m_session || m_session->state().failure.has_value();
}

void LiveCodeScanner::setView(QVideoSink* sink) {
    m_view = sink;
    if (m_session)
        m_session->setView(sink);
}

void LiveCodeScanner::clearView(QVideoSink* sink) {
    // A new view may attach before the old one detaches: after setView(A) and setView(B),
    // clearView(A) leaves B showing.
    if (m_view != sink)
        return;
    m_view = nullptr;
    if (m_session)
        m_session->setView(nullptr);
}

void LiveCodeScanner::setZoomScale(double scale) {
    if (m_session)
        m_session->setZoomScale(scale);
}

void LiveCodeScanner::focusAt(double x, double y) {
    if (m_session)
        m_session->focusAt(QPointF(x, y));
}

void LiveCodeScanner::stop() {
    if (m_session)
        m_session->stop();
}

QCoro::Task<void> LiveCodeScanner::release() {
    if (!m_session)
        co_return;
    co_await m_session->release();
}

void LiveCodeScanner::dispose(std::unique_ptr<LiveCodeScanner> scanner) {
    if (scanner)
        releaseAndDelete(std::move(scanner));
}
