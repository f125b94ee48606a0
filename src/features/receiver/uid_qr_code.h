#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace qrcodegen {
class QrCode;
}

/// The QR code of one text, as a source device's camera reads it: one byte-mode segment, error correction
/// L, the smallest version that holds the text. Drawn black on white in a square that includes a white
/// margin, every module snapped to whole pixels so that neighbouring modules meet without gaps.
class UidQrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    /// Symbol version (1 to 40), or 0 when there is nothing to draw.
    Q_PROPERTY(int version READ version NOTIFY textChanged)
    /// Modules per side, or 0 when there is nothing to draw.
    Q_PROPERTY(int moduleCount READ moduleCount NOTIFY textChanged)

public:
    /// Side of the drawn square and the white margin inside it, in logical pixels.
    static constexpr int side = 240;
    static constexpr int margin = 10;

    explicit UidQrCode(QQuickItem* parent = nullptr);
    ~UidQrCode() override;

    [[nodiscard]] const QString& text() const { return m_text; }
    void setText(const QString& text);
    [[nodiscard]] int version() const;
    [[nodiscard]] int moduleCount() const;

    void paint(QPainter* painter) override;

    /// The code of `text` (see the class comment); null for an empty text or one too long for any version.
    [[nodiscard]] static std::shared_ptr<const qrcodegen::QrCode> encode(const QString& text);
    /// Draws `code` into a square of `squareSide` pixels at the painter's origin; white only without a code.
    static void paintCode(QPainter& painter, const qrcodegen::QrCode* code, int squareSide);

Q_SIGNALS:
    void textChanged();

private:
    QString m_text;
    std::shared_ptr<const qrcodegen::QrCode> m_code;
};
