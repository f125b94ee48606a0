/*
 * Carries a camera page from scanner creation to its single closing. Detections go to the subclass
 * through handleDetection; a returned code and the close control both end in closeWith, which
 * tears the scanner down before it emits finished. The scanner changes hands only in
 * replaceScanner and the destructor.
 */
#include "camera_page_controller.h"

#include "base/text.h"
#include "camera_scanner_providers.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCameraPage, "quillpost.camera")

CameraPageController::CameraPageController(QObject* parent)
    : ScreenController(parent) {}

// Disposes of the scanner directly, since a virtual teardown called from here would no longer
// reach a subclass. After an earlier close the pointer is null and dispose does nothing.
CameraPageController::~CameraPageController() {
    LiveCodeScanner::dispose(std::move(m_scanner));
}

void CameraPageController::close() {
    closeWith(false, QString());
}

QStringList CameraPageController::usableTexts(const CodeDetection& detection) {
    QStringList texts;
    for (const ScannedCode& code : detection.codes) {
        if (!code.rawValue)
            continue;
        QString text = trimmed(*code.rawValue);
        if (!text.isEmpty())
            texts << std::move(text);
    }
    return texts;
}

std::unique_ptr<LiveCodeScanner> CameraPageController::createScanner(const CodeScannerSettings& settings) {
    std::unique_ptr<CodeScannerSession> session;
    if (Registry* services = registry()) {
        try {
            session = services->read(cameraCodeScannerProvider)->createScanner(settings);
        } catch (const std::exception& e) {
            // The page shows the camera as unavailable; the reason goes to the log only.
            qCWarning(lcCameraPage) << "no camera code scanner:" << e.what();
        }
    }
    // A null session still gives a LiveCodeScanner, which then reports itself as unavailable.
    if (session) {
        connect(session.get(), &CodeScannerSession::detected, this,
                [this](const CodeDetection& detection) { handleDetection(detection); });
    }
    return std::make_unique<LiveCodeScanner>(std::move(session));
}

std::unique_ptr<LiveCodeScanner>
CameraPageController::replaceScanner(std::unique_ptr<LiveCodeScanner> scanner) {
    // After the swap the parameter holds the old scanner, so listeners of scannerChanged already
    // see the new one.
    std::swap(m_scanner, scanner);
    Q_EMIT scannerChanged();
    return scanner;
}

void CameraPageController::returnCode(const QString& code) {
    // Set first, because the flag has no signal of its own: the scannerChanged emitted during
    // teardown announces it.
    m_hasReturnedCode = true;
    if (m_scanner)
        m_scanner->stop();
    closeWith(true, code);
}

void CameraPageController::teardown() {
    LiveCodeScanner::dispose(replaceScanner(nullptr));
}

void CameraPageController::closeWith(bool hasCode, const QString& code) {
    if (m_closed)
        return;
    // Set before teardown, so that a close triggered from scannerChanged or finished returns at
    // once.
    m_closed = true;
    teardown();
    Q_EMIT finished(hasCode, code);
}
