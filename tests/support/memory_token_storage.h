#pragma once

#include "base/failure.h"
#include "core/providers/auth_token_storage.h"

#include <QStringList>

/// A token store in memory: keeps each test installation's token apart from the others and from the
/// user's keychain. With a log, writes and deletes are recorded; `readFailure` makes reads fail.
class MemoryTokenStorage : public AuthTokenStorage {
public:
    explicit MemoryTokenStorage(QStringList* log = nullptr)
        : m_log(log) {}

    std::optional<QString> token;
    std::optional<QString> readFailure;

    QCoro::Task<std::optional<QString>> readToken() override {
        if (readFailure)
            throw PlatformFailure(*readFailure);
        co_return std::optional<QString>(token); // a plain `co_return token;` would move out of the member
    }
    QCoro::Task<void> writeToken(QString value) override {
        if (m_log)
            *m_log << QStringLiteral("token.write ") + value;
        token = value;
        co_return;
    }
    QCoro::Task<void> deleteToken() override {
        if (m_log)
            *m_log << QStringLiteral("token.delete");
        token.reset();
        co_return;
    }

private:
    QStringList* m_log;
};
