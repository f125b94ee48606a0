/*
 * Turns detections into either one returned code or a series of automatic deliveries.
 * handleDetection filters out repeats and starts sendAutomatically, which clears the sending flag
 * when the delivery ends; restartCamera swaps scanners when the format switch changes. Both
 * coroutines can outlast the calls that start them, so they check that the page is still there and
 * open before they change it again.
 */
#include "qr_scanner_screen_controller.h"

#include "base/failure.h"
#include "base/object_guard.h"
#include "base/timing.h"
#include "features/automatic_code_sender.h"

QrScannerScreenController::QrScannerScreenController(QObject* parent)
    : CameraPageController(parent) {
    m_successTimer.setSingleShot(true);
    // A starting value only; attach replaces it with the provider's duration.
    m_successTimer.setInterval(std::chrono::milliseconds(1500));
    connect(&m_successTimer, &QTimer::timeout, this, [this] {
        if (!isClosed())
            setShown(m_isSuccessVisible, false);
    });
}

QrScannerScreenController::~QrScannerScreenController() = default;

CodeScannerSettings QrScannerScreenController::scannerSettings(bool onlyDataMatrix) {
    CodeScannerSettings settings;
    if (onlyDataMatrix)
        settings.formats = {CodeFormat::dataMatrix};
    settings.detectionSpeed = DetectionSpeed::normal;
    settings.preferredResolution = QSize(1920, 1080);
    settings.facing = CameraFacing::back;
    settings.autoStart = true;
    return settings;
}

void QrScannerScreenController::setAutoSender(QObject* sender) {
    if (m_autoSender == sender)
        return;
    m_autoSender = sender;
    Q_EMIT autoSenderChanged();
}

// A QObject that does not implement AutomaticCodeSender counts as no sender, just like null or one
// already destroyed, which the QPointer turns to null.
bool QrScannerScreenController::canSendAutomatically() const {
    return dynamic_cast<AutomaticCodeSender*>(m_autoSender.data()) != nullptr;
}

void QrScannerScreenController::attach(Registry& registry) {
    // The clock and the interval are in place before the scanner exists, so the first detection
    // already finds them.
    m_clock = registry.read(scanClockProvider);
    m_successTimer.setInterval(*registry.read(scanSuccessMarkDurationProvider));
    replaceScanner(createScanner(scannerSettings(m_onlyDataMatrix)));
}

void QrScannerScreenController::teardown() {
    m_successTimer.stop();
    CameraPageController::teardown();
}

void QrScannerScreenController::startOver() {
    m_successTimer.stop();
    setShown(m_isSuccessVisible, false);
    setShown(m_errorText, std::optional<QString>());
    // Forgetting the last code lets one that is still in view be sent at once, without waiting for
    // repeatWindow to pass.
    m_lastValue.reset();
    m_lastSeenAt.reset();
}

void QrScannerScreenController::setAutoSend(bool value) {
    if (isClosed())
        return;
    setShown(m_autoSend, value);
    startOver();
}

void QrScannerScreenController::setOnlyDataMatrix(bool value) {
    // A switch during a restart is refused, so one restart runs at a time and the new scanner gets
    // the formats the page shows.
    if (isClosed() || m_isRestartingCamera || value == m_onlyDataMatrix)
        return;
    setShown(m_onlyDataMatrix, value);
    setShown(m_isRestartingCamera, true);
    startOver();
    // The camera area shows the placeholder from here until the new scanner is in place.
    restartCamera(replaceScanner(nullptr));
}

QCoro::Task<void> QrScannerScreenController::restartCamera(std::unique_ptr<LiveCodeScanner> previous) {
    const ObjectGuard alive(this);
    // One turn of the event loop, so that the old camera view is gone before its scanner is released.
    co_await delayFor(Duration(0));
    if (previous) {
        try {
            // Waited for, so that the old scanner has let go of the camera before the new one is
            // created.
            co_await previous->release();
        } catch (...) {
            // A failed release is ignored: the new scanner is created all the same.
        }
        previous.release()->deleteLater();
    }
    // The page may have been destroyed or closed during either wait; a new scanner would then open
    // the camera for a page that has ended.
    if (!alive || isClosed())
        co_return;
    replaceScanner(createScanner(scannerSettings(m_onlyDataMatrix)));
    setShown(m_isRestartingCamera, false);
}

void QrScannerScreenController::handleDetection(const CodeDetection& detection) {
    if (hasReturnedCode() || isClosed())
        return;
    // Without automatic sending the first usable code closes the page. With it, repeats are passed
    // over, and one detection starts at most one delivery.
    for (const QString& code : usableTexts(detection)) {
        if (!m_autoSend) {
            returnCode(code);
            return;
        }
        const Instant seenAt = now();
        if (m_isSending) {
            // Busy: the code is neither sent nor queued; one still in view keeps its sighting fresh.
            if (code == m_lastValue)
                m_lastSeenAt = seenAt;
            return;
        }
        // Each sighting renews the window. A code seen at 0, 900 and 1800 ms is a repeat the last
        // two times, as each gap is 900 ms; seen next at 2800 ms, the gap is 1000 ms, no longer
        // below the window, and it is sent again.
        const bool repeat = code == m_lastValue && m_lastSeenAt && seenAt - *m_lastSeenAt < repeatWindow;
        m_lastValue = code;
        m_lastSeenAt = seenAt;
        if (repeat)
            continue;
        m_successTimer.stop();
        // Set before the delivery starts, so that a detection arriving while it runs takes the
        // busy branch above.
        setShown(m_isSending, true);
        setShown(m_isSuccessVisible, false);
        setShown(m_errorText, std::optional<QString>());
        sendAutomatically(code);
        return;
    }
}

QCoro::Task<void> QrScannerScreenController::sendAutomatically(QString code) {
    const ObjectGuard alive(this);
    std::exception_ptr failure;
    try {
        // Looked up inside the try, so that a missing sender reaches the error text the same way
        // as a failed delivery.
        auto* sender = dynamic_cast<AutomaticCodeSender*>(m_autoSender.data());
        if (!sender)
            throw StateFailure(QStringLiteral("automatic sending is not available on this page"));
        co_await alive(sender->sendScannedCodeAutomatically(code));
    } catch (...) {
        failure = failureUnlessGone();
    }
    // A page closed during the delivery shows no outcome, and its success timer stays stopped.
    if (isClosed())
        co_return;
    setShown(m_isSending, false);
    if (failure) {
        setShown(m_isSuccessVisible, false);
        setShown(m_errorText, std::optional<QString>(displayTextOf(failure)));
        co_return;
    }
    setShown(m_isSuccessVisible, true);
    m_successTimer.start();
}

// Falls back to the system's steady clock while attach has not supplied one.
QrScannerScreenController::Instant QrScannerScreenController::now() const {
    return m_clock ? m_clock->now() : std::chrono::steady_clock::now();
}
