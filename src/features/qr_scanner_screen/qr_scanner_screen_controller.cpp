#include "qr_scanner_screen_controller.h"

#include "base/failure.h"
#include "base/object_guard.h"
#include "base/timing.h"
#include "features/automatic_code_sender.h"

QrScannerScreenController::QrScannerScreenController(QObject* parent)
    : CameraPageController(parent) {
    m_successTimer.setSingleShot(true);
    m_successTimer.setInterval(std::chrono::milliseconds(1500));
    connect(&m_successTimer, &QTimer::timeout, this, [this] {
        if (isClosed())
            return;
        PageState next = m_state;
        next.isSuccessVisible = false;
        update(next);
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

bool QrScannerScreenController::canSendAutomatically() const {
    return dynamic_cast<AutomaticCodeSender*>(m_autoSender.data()) != nullptr;
}

void QrScannerScreenController::attach(Registry& registry) {
    m_clock = registry.read(scanClockProvider);
    m_successTimer.setInterval(*registry.read(scanSuccessMarkDurationProvider));
    replaceScanner(createScanner(scannerSettings(m_state.onlyDataMatrix)));
}

void QrScannerScreenController::teardown() {
    m_successTimer.stop();
    CameraPageController::teardown();
}

void QrScannerScreenController::setAutoSend(bool value) {
    if (isClosed())
        return;
    m_successTimer.stop();
    PageState next = m_state;
    next.autoSend = value;
    next.isSuccessVisible = false;
    next.errorText.reset();
    next.lastValue.reset();
    next.lastSeenAt.reset();
    update(next);
}

void QrScannerScreenController::setOnlyDataMatrix(bool value) {
    if (isClosed() || m_state.isRestartingCamera || value == m_state.onlyDataMatrix)
        return;
    m_successTimer.stop();
    PageState next = m_state;
    next.onlyDataMatrix = value;
    next.isRestartingCamera = true;
    next.isSuccessVisible = false;
    next.errorText.reset();
    next.lastValue.reset();
    next.lastSeenAt.reset();
    update(next);
    // The camera area shows the placeholder from here until the new scanner is in place.
    restartCamera(replaceScanner(nullptr));
}

QCoro::Task<void> QrScannerScreenController::restartCamera(std::unique_ptr<LiveCodeScanner> previous) {
    const ObjectGuard alive(this);
    // One turn of the event loop, so that the old camera view is gone before its scanner is released.
    co_await delayFor(Duration(0));
    if (previous) {
        try {
            co_await previous->release();
        } catch (...) {
            // A failed release is ignored: the new scanner is created all the same.
        }
        previous.release()->deleteLater();
    }
    if (!alive || isClosed())
        co_return;
    replaceScanner(createScanner(scannerSettings(m_state.onlyDataMatrix)));
    PageState next = m_state;
    next.isRestartingCamera = false;
    update(next);
}

void QrScannerScreenController::handleDetection(const CodeDetection& detection) {
    if (hasReturnedCode() || isClosed())
        return;
    for (const QString& code : usableTexts(detection)) {
        if (!m_state.autoSend) {
            returnCode(code);
            return;
        }
        const Instant seenAt = now();
        PageState next = m_state;
        if (m_state.isSending) {
            // Busy: the code is neither sent nor queued; one still in view keeps its sighting fresh.
            if (code == m_state.lastValue) {
                next.lastSeenAt = seenAt;
                update(next);
            }
            return;
        }
        const bool repeat =
            code == m_state.lastValue && m_state.lastSeenAt && seenAt - *m_state.lastSeenAt < repeatWindow;
        next.lastValue = code;
        next.lastSeenAt = seenAt;
        if (repeat) {
            update(next);
            continue;
        }
        m_successTimer.stop();
        next.isSending = true;
        next.isSuccessVisible = false;
        next.errorText.reset();
        update(next);
        sendAutomatically(code);
        return;
    }
}

QCoro::Task<void> QrScannerScreenController::sendAutomatically(QString code) {
    const ObjectGuard alive(this);
    std::exception_ptr failure;
    try {
        auto* sender = dynamic_cast<AutomaticCodeSender*>(m_autoSender.data());
        if (!sender)
            throw StateFailure(QStringLiteral("automatic sending is not available on this page"));
        co_await alive(sender->sendScannedCodeAutomatically(code));
    } catch (...) {
        failure = failureUnlessGone();
    }
    if (isClosed())
        co_return;
    PageState next = m_state;
    next.isSending = false;
    if (failure) {
        next.isSuccessVisible = false;
        next.errorText = displayTextOf(failure);
        update(next);
        co_return;
    }
    next.isSuccessVisible = true;
    update(next);
    m_successTimer.start();
}

void QrScannerScreenController::update(const PageState& next) {
    const bool visibleChange =
        next.autoSend != m_state.autoSend || next.onlyDataMatrix != m_state.onlyDataMatrix ||
        next.isRestartingCamera != m_state.isRestartingCamera || next.isSending != m_state.isSending ||
        next.isSuccessVisible != m_state.isSuccessVisible || next.errorText != m_state.errorText;
    m_state = next;
    if (visibleChange)
        Q_EMIT stateChanged();
}

QrScannerScreenController::Instant QrScannerScreenController::now() const {
    return m_clock ? m_clock->now() : std::chrono::steady_clock::now();
}
