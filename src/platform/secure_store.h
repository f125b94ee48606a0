#pragma once

#include "platform_services.h"

#include <QCoroTask>
#include <QString>
#include <optional>

/// Store of secrets by key, kept by the operating system (keychain, secret service, credential store).
/// Operations fail with a PlatformFailure carrying the store's own description.
class SecureStore : public PlatformService {
public:
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

/// Secure store backed by QtKeychain under one service name. Items stay on this device.
class KeychainSecureStore : public SecureStore {
public:
    explicit KeychainSecureStore(QString service);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString m_service;
};
