#pragma once

#include "base/registry.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class SecureStore;

/// Where the relay authentication token is kept between runs.
class AuthTokenStorage {
public:
    virtual ~AuthTokenStorage();
    /// The stored token, or absent.
    virtual QCoro::Task<std::optional<QString>> readToken() = 0;
    virtual QCoro::Task<void> writeToken(QString token) = 0;
    virtual QCoro::Task<void> deleteToken() = 0;
};

/// The token in the operating system's secure store under "relay_auth_token", kept on this device only.
class SecureAuthTokenStorage : public AuthTokenStorage {
public:
    static constexpr auto key = "relay_auth_token";

    explicit SecureAuthTokenStorage(std::shared_ptr<SecureStore> store);
    QCoro::Task<std::optional<QString>> readToken() override;
    QCoro::Task<void> writeToken(QString token) override;
    QCoro::Task<void> deleteToken() override;

private:
    std::shared_ptr<SecureStore> m_store;
};

/// The token storage of the relay connection: the secure store registered as a platform service.
extern const Provider<AuthTokenStorage> authTokenStorageProvider;
