/*
 * Reads, writes and deletes keychain entries by wrapping QtKeychain jobs as coroutines. Each call
 * builds a fresh job for the service name, starts it and suspends until its finished signal;
 * errors become a PlatformFailure with the job's own text.
 */
#include "secure_store.h"

#include "base/failure.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace {
// Auto-deletion is off because the error is read after the finished signal; the owner frees the
// job even when this throws. A missing entry passes as success, so removing an absent key does not
// fail.
template <class Job> QCoro::Task<void> runJob(Job* job) {
    job->setAutoDelete(false);
    std::unique_ptr<Job> owner(job);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw PlatformFailure(QStringLiteral("Ошибка защищённого хранилища: ") + job->errorString());
}
} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setAutoDelete(false);
    std::unique_ptr<QKeychain::ReadPasswordJob> owner(job);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    // Tested before the general error check, so an absent key reads as null instead of throwing.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw PlatformFailure(QStringLiteral("Ошибка защищённого хранилища: ") + job->errorString());
    co_return job->textData();
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    co_await runJob(job);
}
