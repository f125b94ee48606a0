/*
 * Scans for QR codes once attached and hands the first usable text back as the page's result.
 */
#include "recipient_qr_scanner_controller.h"

CodeScannerSettings RecipientQrScannerController::scannerSettings() {
    CodeScannerSettings settings;
    settings.formats = {CodeFormat::qrCode};
    settings.detectionSpeed = DetectionSpeed::noDuplicates;
    return settings;
}

void RecipientQrScannerController::handleDetection(const CodeDetection& detection) {
    // Detections after a returned code or a close are dropped, so one result stands.
    if (hasReturnedCode() || isClosed())
        return;
    const QStringList texts = usableTexts(detection);
    if (!texts.isEmpty())
        returnCode(texts.first());
}

void RecipientQrScannerController::attach(Registry&) {
    replaceScanner(createScanner(scannerSettings()));
}
