/*
 * The base class saves and restores plain text through the virtual text and setText, while
 * SystemClipboard carries each offered format through QMimeData. Images are the special case:
 * snapshot encodes them as PNG bytes, and restore decodes them under the same format name.
 */
#include "clipboard.h"

#include "base/failure.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace {
const QString plainTextFormat = QStringLiteral("text/plain");
// Qt's own image format carries a QImage rather than bytes; it travels as PNG inside a snapshot.
const QString qtImageFormat = QStringLiteral("application/x-qt-image");

// Throws instead of returning null, so callers can use the pointer directly. SystemClipboard::text
// does not go through it and answers with no text when there is no clipboard.
QClipboard* systemClipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw PlatformFailure(QStringLiteral("Буфер обмена недоступен"));
    return clipboard;
}
} // namespace

std::optional<QByteArray> ClipboardSnapshot::data(const QString& format) const {
    for (const auto& [name, bytes] : formats) {
        // A format held with zero bytes yields an empty array, which differs from the missing
        // value for an absent format.
        if (name == format)
            return bytes;
    }
    return std::nullopt;
}

Clipboard::~Clipboard() = default;

ClipboardSnapshot Clipboard::snapshot() {
    ClipboardSnapshot snapshot;
    if (const auto current = text())
        snapshot.formats.append({plainTextFormat, current->toUtf8()});
    return snapshot;
}

QCoro::Task<void> Clipboard::restore(ClipboardSnapshot snapshot) {
    if (const auto bytes = snapshot.data(plainTextFormat))
        co_await setText(QString::fromUtf8(*bytes));
}

std::optional<QString> SystemClipboard::text() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

QCoro::Task<void> SystemClipboard::setText(QString text) {
    systemClipboard()->setText(text);
    co_return;
}

ClipboardSnapshot SystemClipboard::snapshot() {
    ClipboardSnapshot snapshot;
    // The clipboard owns this object and its content can change later, so the bytes are copied
    // into the snapshot.
    const QMimeData* data = systemClipboard()->mimeData();
    if (!data)
        return snapshot;
    for (const QString& format : data->formats()) {
        if (format == qtImageFormat) {
            const auto image = qvariant_cast<QImage>(data->imageData());
            // An image that is null or cannot be written as PNG is left out, and the other formats
            // are still kept.
            if (image.isNull())
                continue;
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (image.save(&buffer, "PNG"))
                snapshot.formats.append({format, png});
            continue;
        }
        snapshot.formats.append({format, data->data(format)});
    }
    return snapshot;
}

QCoro::Task<void> SystemClipboard::restore(ClipboardSnapshot snapshot) {
    QClipboard* clipboard = systemClipboard();
    if (snapshot.isEmpty()) {
        clipboard->clear();
        co_return;
    }
    // All formats go into one object because setMimeData replaces the whole clipboard content. The
    // clipboard then owns the object, so it is not deleted here.
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : snapshot.formats) {
        if (format == qtImageFormat)
            data->setImageData(QImage::fromData(bytes, "PNG"));
        else
            data->setData(format, bytes);
    }
    clipboard->setMimeData(data);
}
