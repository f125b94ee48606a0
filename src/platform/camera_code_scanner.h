#pragma once

#include "platform_services.h"

#include <QList>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CodeScannerSession;
class FrameSource;

/// The symbologies the camera code scanner reads.
enum class CodeFormat {
    qrCode,
    dataMatrix,
    ean8,
    ean13,
    upcA,
    upcE,
    code39,
    code93,
    code128,
    codabar,
    itf,
    pdf417,
    aztec,
};

/// Every symbology the scanner reads, in declaration order.
[[nodiscard]] QList<CodeFormat> allCodeFormats();

/// How often a scanner reports what it sees.
enum class DetectionSpeed {
    /// A pause of `normalDetectionPause` after each report.
    normal,
    /// A detection is not reported while it holds the same codes as the last one reported.
    noDuplicates,
    /// Every frame in which codes were found.
    unrestricted,
};

/// The pause after each report at normal detection speed.
inline constexpr int normalDetectionPauseMs = 350;

/// Which camera a scanner opens.
enum class CameraFacing { back, front };

/// How a scanner is opened.
struct CodeScannerSettings {
    /// The symbologies to report; empty means every format the scanner reads.
    QList<CodeFormat> formats;
    DetectionSpeed detectionSpeed = DetectionSpeed::normal;
    /// The camera resolution to ask for; the nearest one the camera offers is used.
    std::optional<QSize> preferredResolution;
    CameraFacing facing = CameraFacing::back;
    /// Starts by itself when its view is shown.
    bool autoStart = true;

    /// The formats to read: `formats`, or every one when it is empty.
    [[nodiscard]] QList<CodeFormat> effectiveFormats() const;
};

/// One code found in a frame. The raw value is absent when the code holds no text.
struct ScannedCode {
    std::optional<QString> rawValue;
    CodeFormat format = CodeFormat::qrCode;
};

/// The codes found in one frame, in the decoder's order.
struct CodeDetection {
    QList<ScannedCode> codes;
};

/// The camera code scanner service: opens scanners (a live camera view that reports recognised codes of
/// chosen symbologies, with detection modes, zoom and tap-to-focus). By default the frames come from the
/// device's cameras; a frame source factory feeds anything else (images in tests and previews).
class CameraCodeScanner : public PlatformService {
public:
    using FrameSourceFactory = std::function<std::unique_ptr<FrameSource>(const CodeScannerSettings&)>;

    CameraCodeScanner();
    explicit CameraCodeScanner(FrameSourceFactory makeSource);
    ~CameraCodeScanner() override;

    /// A new scanner with these settings; it does not start before its view is shown (or `start`).
    [[nodiscard]] std::unique_ptr<CodeScannerSession>
    createScanner(const CodeScannerSettings& settings) const;

private:
    FrameSourceFactory m_makeSource;
};
