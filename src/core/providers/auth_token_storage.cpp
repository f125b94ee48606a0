#include "auth_token_storage.h"

#include "platform/platform_services.h"
#include "platform/secure_store.h"

AuthTokenStorage::~AuthTokenStorage() = default;

SecureAuthTokenStorage::SecureAuthTokenStorage(std::shared_ptr<SecureStore> store)
    : m_store(std::move(store)) {}

QCoro::Task<std::optional<QString>> SecureAuthTokenStorage::readToken() {
    // The store is held by the task, so the read may outlive this object.
    auto store = m_store;
    const QString name = QString::fromLatin1(key);
    co_return co_await store->read(name);
}

QCoro::Task<void> SecureAuthTokenStorage::writeToken(QString token) {
    auto store = m_store;
    const QString name = QString::fromLatin1(key);
    co_await store->write(name, token);
}

QCoro::Task<void> SecureAuthTokenStorage::deleteToken() {
    auto store = m_store;
    const QString name = QString::fromLatin1(key);
    co_await store->remove(name);
}

const Provider<AuthTokenStorage> authTokenStorageProvider{
    QStringLiteral("authTokenStorageProvider"), [](ProviderRef&) {
        return std::make_shared<SecureAuthTokenStorage>(
            PlatformServices::get<SecureStore>(QString::fromLatin1(ServiceName::secureStore)));
    }};
