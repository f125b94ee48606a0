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
    /// True once the token had to be kept outside the system's keyring (the connection says so once).
    [[nodiscard]] virtual bool keepsTokenWithoutKeyring() const { return false; }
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

/// The token in a file that only the user may read or write (mode 0600), for systems without a keyring.
/// Failures are PlatformFailures naming the file.
class FileAuthTokenStorage : public AuthTokenStorage {
public:
    explicit FileAuthTokenStorage(QString path);
    QCoro::Task<std::optional<QString>> readToken() override;
    QCoro::Task<void> writeToken(QString token) override;
    QCoro::Task<void> deleteToken() override;
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    QString m_path;
};

/// The keyring first; where it cannot be used (no secret service, no session bus, as on a kiosk or a
/// minimal desktop), the owner-only file, so the installation still connects and keeps its UID. Once the
/// keyring works again a new token goes there and the file is removed.
class KeyringFirstTokenStorage : public AuthTokenStorage {
public:
    KeyringFirstTokenStorage(std::shared_ptr<AuthTokenStorage> keyring,
                             std::shared_ptr<AuthTokenStorage> file);
    QCoro::Task<std::optional<QString>> readToken() override;
    QCoro::Task<void> writeToken(QString token) override;
    QCoro::Task<void> deleteToken() override;
    [[nodiscard]] bool keepsTokenWithoutKeyring() const override { return *m_withoutKeyring; }

private:
    std::shared_ptr<AuthTokenStorage> m_keyring;
    std::shared_ptr<AuthTokenStorage> m_file;
    /// Shared with running operations, which may outlive this object.
    std::shared_ptr<bool> m_withoutKeyring = std::make_shared<bool>(false);
};

/// The token storage of the relay connection: the secure store registered as a platform service, with a
/// file in the application's data folder where the secure store cannot be used.
extern const Provider<AuthTokenStorage> authTokenStorageProvider;
