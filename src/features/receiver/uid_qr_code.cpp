/*
 * Turns a text into a QR symbol and paints it as black squares on white. setText encodes once and
 * keeps the result, so repaints only draw the stored symbol, and version and moduleCount read from
 * it. A null symbol stands for "nothing to draw" throughout: both counts give 0 and the square
 * stays white.
 */
#include "uid_qr_code.h"

#include <QPainter>
#include <cmath>
#include <qrcodegen.hpp>
#include <vector>

UidQrCode::UidQrCode(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setImplicitSize(side, side);
    setOpaquePainting(true);
    setFillColor(Qt::white);
    setAntialiasing(false);
}

UidQrCode::~UidQrCode() = default;

void UidQrCode::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    m_code = encode(text);
    // Emitted after m_code is replaced, because version and moduleCount notify through this signal
    // too.
    Q_EMIT textChanged();
    update();
}

int UidQrCode::version() const {
    return m_code ? m_code->getVersion() : 0;
}

int UidQrCode::moduleCount() const {
    return m_code ? m_code->getSize() : 0;
}

void UidQrCode::paint(QPainter* painter) {
    const int squareSide = int(std::floor(std::min(width(), height())));
    paintCode(*painter, m_code.get(), squareSide);
}

std::shared_ptr<const qrcodegen::QrCode> UidQrCode::encode(const QString& text) {
    if (text.isEmpty())
        return nullptr;
    const QByteArray utf8 = text.toUtf8();
    const std::vector<std::uint8_t> bytes(utf8.begin(), utf8.end());
    try {
        // One byte segment, kept at level L: the default would raise the level and change the symbol.
        return std::make_shared<const qrcodegen::QrCode>(qrcodegen::QrCode::encodeSegments(
            {qrcodegen::QrSegment::makeBytes(bytes)}, qrcodegen::QrCode::Ecc::LOW,
            qrcodegen::QrCode::MIN_VERSION, qrcodegen::QrCode::MAX_VERSION, -1, false));
    } catch (const qrcodegen::data_too_long&) {
        // A text beyond the largest version ends like an empty one, without an exception reaching
        // setText.
        return nullptr;
    }
}

void UidQrCode::paintCode(QPainter& painter, const qrcodegen::QrCode* code, int squareSide) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRect(0, 0, squareSide, squareSide), Qt::white);
    const int inner = squareSide - 2 * margin;
    if (code && inner > 0) {
        const int count = code->getSize();
        // Module edges on whole pixels: modules differ by at most one pixel and share their edges exactly.
        std::vector<int> edges(count + 1);
        // Each edge is rounded from the full width, so rounding errors don't add up. With side
        // 240, inner is 220; for 21 modules the edges run 10, 20, 31 and end at 230.
        for (int i = 0; i <= count; ++i)
            edges[i] = margin + int(std::lround(double(i) * inner / count));
        for (int y = 0; y < count; ++y) {
            for (int x = 0; x < count; ++x) {
                // QRect's corner points are both inclusive, hence the -1.
                if (code->getModule(x, y))
                    painter.fillRect(
                        QRect(QPoint(edges[x], edges[y]), QPoint(edges[x + 1] - 1, edges[y + 1] - 1)),
                        Qt::black);
            }
        }
    }
    painter.restore();
}
