#pragma once

#include "platform/camera_code_scanner.h"

#include <QImage>
#include <QList>
#include <QVideoFrame>
#include <memory>

/// Reads the codes of chosen symbologies in one frame. Decoding holds no state, so one decoder may serve
/// any thread; each call takes the time the frame needs (several milliseconds at 1280x720).
class CodeDecoder {
public:
    explicit CodeDecoder(QList<CodeFormat> formats);
    ~CodeDecoder();
    CodeDecoder(const CodeDecoder&) = delete;
    CodeDecoder& operator=(const CodeDecoder&) = delete;

    [[nodiscard]] const QList<CodeFormat>& formats() const { return m_formats; }

    /// The codes in a camera frame. Formats without a luminance plane are converted first.
    [[nodiscard]] QList<ScannedCode> decode(const QVideoFrame& frame) const;
    /// The codes in an image.
    [[nodiscard]] QList<ScannedCode> decode(const QImage& image) const;

private:
    struct Luminance;
    [[nodiscard]] QList<ScannedCode> decodeLuminance(const Luminance& plane) const;

    QList<CodeFormat> m_formats;
    struct Hints;
    std::unique_ptr<Hints> m_hints;
};
