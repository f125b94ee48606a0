/*
 * Stores the relay token in the system's secure store, in a file, or in a combination that prefers
 * the first. The combined storage tries the keyring and turns to the file when the keyring throws
 * a Failure or, on reading, has no token; a token found in the file is moved once the keyring
 * answers. A shared flag records whether the keyring let it down, which decides how a failed
 * deletion is reported. Operations copy the shared pointers they need before their first
 * suspension, because the object may be gone when they resume.
 */
#include "auth_token_storage.h"

#include "base/failure.h"
#include "base/text.h"
#include "platform/file_locations.h"
#include "platform/platform_services.h"
#include "platform/secure_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr qint64 maximumTokenFileSize = 4096;

[[noreturn]] void failOn(const QFileDevice& file, const QString& what) {
    throw PlatformFailure(
        QStringLiteral("Не удалось %1 файл токена %2: %3").arg(what, file.fileName(), file.errorString()));
}
} // namespace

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

FileAuthTokenStorage::FileAuthTokenStorage(QString path)
    : m_path(std::move(path)) {}

QCoro::Task<std::optional<QString>> FileAuthTokenStorage::readToken() {
    QFile file(m_path);
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        failOn(file, QStringLiteral("прочитать"));
    // Something far larger than a token is not one: the installation registers anew.
    if (file.size() > maximumTokenFileSize)
        co_return std::nullopt;
    // Trimming lets a file that ends in a line break still yield the bare token. A file with
    // nothing but white space counts as having no token.
    const QString token = trimmed(QString::fromUtf8(file.readAll()));
    co_return token.isEmpty() ? std::nullopt : std::optional<QString>(token);
}

QCoro::Task<void> FileAuthTokenStorage::writeToken(QString token) {
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        throw PlatformFailure(QStringLiteral("Не удалось создать папку %1").arg(info.absolutePath()));
    // The owner needs the execute bit to enter the folder, so the mode is 0700 here and 0600 for
    // the file.
    QFile::setPermissions(info.absolutePath(), ownerOnly | QFileDevice::ExeOwner);
    // Written whole or not at all, and owner-only before the token is in it.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnly))
        failOn(file, QStringLiteral("записать"));
    // The bytes go to a temporary file that commit renames over the old one. If either step fails,
    // the previous token file stays as it was.
    if (file.write(token.toUtf8()) < 0 || !file.commit())
        failOn(file, QStringLiteral("записать"));
    co_return;
}

QCoro::Task<void> FileAuthTokenStorage::deleteToken() {
    // A file that does not exist counts as deleted, so calling this twice succeeds.
    QFile file(m_path);
    if (file.exists() && !file.remove())
        failOn(file, QStringLiteral("удалить"));
    co_return;
}

KeyringFirstTokenStorage::KeyringFirstTokenStorage(std::shared_ptr<AuthTokenStorage> keyring,
                                                   std::shared_ptr<AuthTokenStorage> file)
    : m_keyring(std::move(keyring))
    , m_file(std::move(file)) {}

QCoro::Task<std::optional<QString>> KeyringFirstTokenStorage::readToken() {
    // These copies keep both storages and the flag alive across the suspensions below; no member
    // may be used after the first co_await.
    auto keyring = m_keyring;
    auto file = m_file;
    auto withoutKeyring = m_withoutKeyring;
    std::optional<QString> token;
    bool keyringWorks = true;
    try {
        token = co_await keyring->readToken();
    } catch (const Failure&) {
        // An exception and an empty answer differ: both lead to the file, but only after an empty
        // answer is the file's token moved to the keyring.
        keyringWorks = false;
        *withoutKeyring = true;
    }
    if (token)
        co_return token;
    // A token kept in the file during an earlier run without a keyring still names this installation;
    // where the keyring works now, it moves there.
    token = co_await file->readToken();
    if (token && keyringWorks) {
        try {
            // The file is removed only after the keyring has accepted the token, so a failure
            // between the two steps leaves it readable in at least one place. Such a failure does
            // not reach the caller, who still gets the token.
            co_await keyring->writeToken(*token);
            co_await file->deleteToken();
        } catch (const Failure&) {
            *withoutKeyring = true;
        }
    }
    co_return token;
}

QCoro::Task<void> KeyringFirstTokenStorage::writeToken(QString token) {
    auto keyring = m_keyring;
    auto file = m_file;
    auto withoutKeyring = m_withoutKeyring;
    bool inKeyring = true;
    try {
        co_await keyring->writeToken(token);
    } catch (const Failure&) {
        // co_await is not allowed inside a handler, so the outcome is carried out in a flag and
        // the fallback to the file happens below.
        inKeyring = false;
    }
    if (inKeyring) {
        *withoutKeyring = false;
        try {
            co_await file->deleteToken();
        } catch (const Failure&) {
            // The keyring holds the token now; a leftover file is read only when the keyring has none.
        }
        co_return;
    }
    *withoutKeyring = true;
    // With the keyring unavailable this is the last resort, so its failure goes to the caller.
    co_await file->writeToken(token);
}

QCoro::Task<void> KeyringFirstTokenStorage::deleteToken() {
    auto keyring = m_keyring;
    auto file = m_file;
    auto withoutKeyring = m_withoutKeyring;
    std::exception_ptr keyringFailure;
    try {
        co_await keyring->deleteToken();
    } catch (const Failure&) {
        keyringFailure = std::current_exception();
    }
    // Runs even when the keyring failed, so the file copy is removed either way. If this throws,
    // its exception reaches the caller and the keyring's is dropped.
    co_await file->deleteToken();
    // Without a keyring there is nothing to delete there; the file was the store.
    if (keyringFailure && !*withoutKeyring)
        std::rethrow_exception(keyringFailure);
}

const Provider<AuthTokenStorage> authTokenStorageProvider{
    QStringLiteral("authTokenStorageProvider"), [](ProviderRef&) {
        std::shared_ptr<FileLocations> locations =
            PlatformServices::find<FileLocations>(QString::fromLatin1(ServiceName::fileLocations));
        // File locations are optional and have a standard replacement.
        if (!locations)
            locations = std::make_shared<StandardFileLocations>();
        return std::make_shared<KeyringFirstTokenStorage>(
            std::make_shared<SecureAuthTokenStorage>(
                PlatformServices::get<SecureStore>(QString::fromLatin1(ServiceName::secureStore))),
            std::make_shared<FileAuthTokenStorage>(locations->applicationDataDirectory() +
                                                   QStringLiteral("/relay_auth_token")));
    }};
