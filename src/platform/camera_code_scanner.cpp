/*
 * Scanner settings become a session here: the factory makes the frame source, and the session
 * takes ownership of it. Without a factory of the caller's own, the source is a device camera.
 */
#include "camera_code_scanner.h"

#include "camera/camera_frame_source.h"
#include "camera/code_scanner_session.h"

// The list is kept by hand, so a new CodeFormat value must be added here too, or an empty format
// setting will not include it.
QList<CodeFormat> allCodeFormats() {
    return {CodeFormat::qrCode,  CodeFormat::dataMatrix, CodeFormat::ean8,   CodeFormat::ean13,
            CodeFormat::upcA,    CodeFormat::upcE,       CodeFormat::code39, CodeFormat::code93,
            CodeFormat::code128, CodeFormat::codabar,    CodeFormat::itf,    CodeFormat::pdf417,
            CodeFormat::aztec};
}

QList<CodeFormat> CodeScannerSettings::effectiveFormats() const {
    return formats.isEmpty() ? allCodeFormats() : formats;
}

CameraCodeScanner::CameraCodeScanner()
    : CameraCodeScanner([](const CodeScannerSettings& settings) -> std::unique_ptr<FrameSource> {
        return std::make_unique<CameraFrameSource>(settings);
    }) {}

CameraCodeScanner::CameraCodeScanner(FrameSourceFactory makeSource)
    : m_makeSource(std::move(makeSource)) {}

CameraCodeScanner::~CameraCodeScanner() = default;

std::unique_ptr<CodeScannerSession>
CameraCodeScanner::createScanner(const CodeScannerSettings& settings) const {
    return std::make_unique<CodeScannerSession>(m_makeSource(settings), settings);
}
