/*
 * Finds barcodes in video frames and still images with ZXing. The constructor turns the wanted
 * formats into ZXing hints once, and both decode() overloads lead to decodeLuminance() with a
 * Luminance view of the pixels. A frame in a layout listed in packedLuma() or rgbLayout() is read
 * in place from its mapped memory; one in another layout is converted to an image first and takes
 * the image path. An empty result means that nothing was found or that the input could not be
 * read.
 */
#include "code_decoder.h"

#include <ZXing/ReadBarcode.h>

#include <QVideoFrameFormat>
#include <array>
#include <utility>

namespace {
// Read in both directions by toZxing() and fromZxing(), so each format must stand here once; one
// missing here would be neither searched for nor reported.
constexpr std::array<std::pair<CodeFormat, ZXing::BarcodeFormat>, 13> formatTable{{
    {CodeFormat::qrCode, ZXing::BarcodeFormat::QRCode},
    {CodeFormat::dataMatrix, ZXing::BarcodeFormat::DataMatrix},
    {CodeFormat::ean8, ZXing::BarcodeFormat::EAN8},
    {CodeFormat::ean13, ZXing::BarcodeFormat::EAN13},
    {CodeFormat::upcA, ZXing::BarcodeFormat::UPCA},
    {CodeFormat::upcE, ZXing::BarcodeFormat::UPCE},
    {CodeFormat::code39, ZXing::BarcodeFormat::Code39},
    {CodeFormat::code93, ZXing::BarcodeFormat::Code93},
    {CodeFormat::code128, ZXing::BarcodeFormat::Code128},
    {CodeFormat::codabar, ZXing::BarcodeFormat::Codabar},
    {CodeFormat::itf, ZXing::BarcodeFormat::ITF},
    {CodeFormat::pdf417, ZXing::BarcodeFormat::PDF417},
    {CodeFormat::aztec, ZXing::BarcodeFormat::Aztec},
}};

ZXing::BarcodeFormat toZxing(CodeFormat format) {
    for (const auto& [ours, theirs] : formatTable)
        if (ours == format)
            return theirs;
    return ZXing::BarcodeFormat::None;
}

std::optional<CodeFormat> fromZxing(ZXing::BarcodeFormat format) {
    for (const auto& [ours, theirs] : formatTable)
        if (theirs == format)
            return ours;
    return std::nullopt;
}

/// Byte offset of the luma sample in a pixel and the distance between pixels, for packed formats.
struct PackedLuma {
    int offset;
    int pixStride;
};

std::optional<PackedLuma> packedLuma(QVideoFrameFormat::PixelFormat format) {
    using F = QVideoFrameFormat;
    switch (format) {
    // Planar and semi-planar YUV: plane 0 holds 8-bit luma.
    case F::Format_YUV420P:
    case F::Format_YUV422P:
    case F::Format_YV12:
    case F::Format_NV12:
    case F::Format_NV21:
    case F::Format_IMC1:
    case F::Format_IMC2:
    case F::Format_IMC3:
    case F::Format_IMC4:
    case F::Format_Y8:
        return PackedLuma{0, 1};
    // 16-bit luma with the significant bits at the top: the high byte (little-endian) is enough.
    case F::Format_Y16:
    case F::Format_P010:
    case F::Format_P016:
        return PackedLuma{QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 1 : 0, 2};
    case F::Format_YUYV:
        return PackedLuma{0, 2};
    case F::Format_UYVY:
        // The bytes run U, Y, V, Y, so luma sits at 1, 3, 5 and so on.
        return PackedLuma{1, 2};
    case F::Format_AYUV:
    case F::Format_AYUV_Premultiplied:
        return PackedLuma{1, 4};
    default:
        return std::nullopt;
    }
}

/// ZXing's own reading of 32-bit RGB layouts (it weighs the channels into luma itself).
std::optional<ZXing::ImageFormat> rgbLayout(QVideoFrameFormat::PixelFormat format) {
    using F = QVideoFrameFormat;
    switch (format) {
    // Alpha is ignored, so formats with and without it, premultiplied or not, share a layout.
    case F::Format_ARGB8888:
    case F::Format_ARGB8888_Premultiplied:
    case F::Format_XRGB8888:
        return ZXing::ImageFormat::XRGB;
    case F::Format_BGRA8888:
    case F::Format_BGRA8888_Premultiplied:
    case F::Format_BGRX8888:
        return ZXing::ImageFormat::BGRX;
    case F::Format_ABGR8888:
    case F::Format_XBGR8888:
        return ZXing::ImageFormat::XBGR;
    case F::Format_RGBA8888:
    case F::Format_RGBX8888:
        return ZXing::ImageFormat::RGBX;
    default:
        return std::nullopt;
    }
}
} // namespace

struct CodeDecoder::Hints {
    ZXing::DecodeHints zxing;
};

// A borrowed view: data must stay mapped or alive until decodeLuminance() returns. For an RGB
// format it points to whole pixels rather than luma. Strides are in bytes, and the callers fill
// the fields by position, so their order matters.
struct CodeDecoder::Luminance {
    const uchar* data;
    int width;
    int height;
    ZXing::ImageFormat format;
    int rowStride;
    int pixStride;
};

CodeDecoder::CodeDecoder(QList<CodeFormat> formats)
    : m_formats(std::move(formats))
    , m_hints(std::make_unique<Hints>()) {
    ZXing::BarcodeFormats wanted;
    for (CodeFormat format : m_formats)
        wanted |= toZxing(format);
    // True only for a list holding that one entry; Data Matrix together with QR codes gets the
    // ordinary search.
    const bool onlyDataMatrix = m_formats == QList<CodeFormat>{CodeFormat::dataMatrix};
    m_hints->zxing
        .setFormats(wanted)
        // Debian's ZXing 1.4 asserts in its downscaling path when a frame holds several codes.
        .setTryDownscale(false)
        // Codes shown on another screen are small and low in contrast: the Data Matrix mode looks harder.
        .setTryHarder(onlyDataMatrix)
        .setTryRotate(true)
        .setReturnErrors(false);
}

// Defined where Hints is complete, which destroying the unique_ptr requires.
CodeDecoder::~CodeDecoder() = default;

QList<ScannedCode> CodeDecoder::decode(const QVideoFrame& frame) const {
    // ZXing takes an empty format set as all formats, so an empty list must stop here.
    if (!frame.isValid() || m_formats.isEmpty())
        return {};
    const auto pixelFormat = frame.pixelFormat();
    const auto packed = packedLuma(pixelFormat);
    const auto rgb = rgbLayout(pixelFormat);
    // JPEG frames, for example, come this way, and toImage() decodes them.
    if (!packed && !rgb)
        return decode(frame.toImage());

    // map() is not const, so it runs on a second handle to the frame; the copy shares the pixel
    // data.
    QVideoFrame mapped(frame);
    if (!mapped.map(QVideoFrame::ReadOnly))
        return {};
    QList<ScannedCode> codes;
    if (packed) {
        codes = decodeLuminance({mapped.bits(0) + packed->offset, mapped.width(), mapped.height(),
                                 ZXing::ImageFormat::Lum, mapped.bytesPerLine(0), packed->pixStride});
    } else {
        codes = decodeLuminance(
            {mapped.bits(0), mapped.width(), mapped.height(), *rgb, mapped.bytesPerLine(0), 4});
    }
    // Only now: decodeLuminance() read the mapped memory directly, while the codes own their text.
    mapped.unmap();
    return codes;
}

QList<ScannedCode> CodeDecoder::decode(const QImage& image) const {
    if (image.isNull() || m_formats.isEmpty())
        return {};
    const QImage gray = image.format() == QImage::Format_Grayscale8
                            ? image
                            : image.convertToFormat(QImage::Format_Grayscale8);
    // QImage pads the rows it allocates to four bytes, so a row of 5 pixels has a stride of 8 and
    // the width cannot stand in for it.
    return decodeLuminance({gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                            int(gray.bytesPerLine()), 1});
}

QList<ScannedCode> CodeDecoder::decodeLuminance(const Luminance& plane) const {
    const ZXing::ImageView view(plane.data, plane.width, plane.height, plane.format, plane.rowStride,
                                plane.pixStride);
    QList<ScannedCode> codes;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, m_hints->zxing)) {
        const auto format = fromZxing(result.format());
        // A result whose format is not in formatTable is dropped, since a ScannedCode needs a
        // CodeFormat.
        if (!result.isValid() || !format)
            continue;
        codes.append({QString::fromStdString(result.text()), *format});
    }
    return codes;
}
