#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

/// Everything the clipboard held at one moment: each format (a MIME type) with its bytes, in the order
/// the clipboard offered them. Empty when the clipboard held nothing.
struct ClipboardSnapshot {
    QList<std::pair<QString, QByteArray>> formats;

    [[nodiscard]] bool isEmpty() const { return formats.isEmpty(); }
    /// The bytes of one format, or none when the snapshot lacks it.
    [[nodiscard]] std::optional<QByteArray> data(const QString& format) const;
};

/// The system clipboard as the application uses it. Failures are thrown as Failure values.
class Clipboard {
public:
    virtual ~Clipboard();
    [[nodiscard]] virtual std::optional<QString> text() = 0;
    virtual QCoro::Task<void> setText(QString text) = 0;

    /// A copy of the whole content, so that borrowing the clipboard loses none of the user's data.
    /// The default keeps only the plain text.
    [[nodiscard]] virtual ClipboardSnapshot snapshot();
    /// Puts a snapshot back; an empty snapshot empties the clipboard. The default restores only the
    /// plain text and leaves the clipboard as it is when the snapshot has none.
    virtual QCoro::Task<void> restore(ClipboardSnapshot snapshot);
};

/// The clipboard of the running Qt GUI application.
class SystemClipboard : public Clipboard {
public:
    std::optional<QString> text() override;
    QCoro::Task<void> setText(QString text) override;
    [[nodiscard]] ClipboardSnapshot snapshot() override;
    QCoro::Task<void> restore(ClipboardSnapshot snapshot) override;
};
