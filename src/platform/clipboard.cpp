#include "clipboard.h"

#include "core/failure.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

Clipboard::~Clipboard() = default;

std::optional<QString> SystemClipboard::text() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

QCoro::Task<void> SystemClipboard::setText(QString text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw PlatformFailure(QStringLiteral("Буфер обмена недоступен"));
    clipboard->setText(text);
    co_return;
}
