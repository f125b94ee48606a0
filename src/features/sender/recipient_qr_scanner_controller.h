#pragma once

#include "features/qr_scanner_screen/camera_page_controller.h"

/// The page that reads the receiver's QR code for the target screen: QR Code only, duplicate reports
/// suppressed; the first usable text closes the page and goes back trimmed.
class RecipientQrScannerController : public CameraPageController {
    Q_OBJECT
    QML_ELEMENT

public:
    using CameraPageController::CameraPageController;

    /// QR Code only and duplicate reports suppressed; everything else at the scanner's defaults.
    [[nodiscard]] static CodeScannerSettings scannerSettings();

    void handleDetection(const CodeDetection& detection) override;

protected:
    void attach(Registry& registry) override;
};
