#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

/// The system clipboard as the application uses it. Failures are thrown as Failure values.
class Clipboard {
public:
    virtual ~Clipboard();
    [[nodiscard]] virtual std::optional<QString> text() = 0;
    virtual QCoro::Task<void> setText(QString text) = 0;
};

/// The clipboard of the running Qt GUI application.
class SystemClipboard : public Clipboard {
public:
    std::optional<QString> text() override;
    QCoro::Task<void> setText(QString text) override;
};
