#include "recent_target_uids_provider.h"

#include "base/async_mutex.h"
#include "base/failure.h"
#include "base/text.h"
#include "base/uid_validator.h"
#include "platform/preferences_store.h"

namespace {
const QString storageKey = QStringLiteral("recent_target_uids");

/// Every change of the stored list, whichever registry or screen asks for it.
AsyncMutex& changes() {
    static AsyncMutex mutex;
    return mutex;
}
} // namespace

RecentTargetUidsRepository::RecentTargetUidsRepository(std::shared_ptr<PreferencesStore> preferences)
    : m_preferences(std::move(preferences)) {}

PreferencesStore& RecentTargetUidsRepository::store() const {
    if (!m_preferences)
        throw StateFailure(QStringLiteral("Хранилище настроек недоступно"));
    return *m_preferences;
}

QCoro::Task<QStringList> RecentTargetUidsRepository::load() const {
    const QStringList stored = store().getStringList(storageKey).value_or(QStringList());
    QStringList valid;
    for (const QString& uid : stored) {
        if (valid.size() == maxEntries)
            break;
        if (isValidUid(uid))
            valid << uid;
    }
    co_return valid;
}

QCoro::Task<void> RecentTargetUidsRepository::remember(QString uid) const {
    const QString selected = trimmed(uid);
    if (!isValidUid(selected))
        co_return;
    const AsyncMutex::Lock lock = co_await changes().lock();
    QStringList updated{selected};
    for (const QString& stored : store().getStringList(storageKey).value_or(QStringList())) {
        if (updated.size() == maxEntries)
            break;
        if (stored != selected && isValidUid(stored))
            updated << stored;
    }
    store().setStringList(storageKey, updated);
}

const Provider<RecentTargetUidsRepository> recentTargetUidsRepositoryProvider{
    QStringLiteral("recentTargetUidsRepositoryProvider"), [](ProviderRef&) {
        return std::make_shared<RecentTargetUidsRepository>(
            PlatformServices::find<PreferencesStore>(QString::fromLatin1(ServiceName::preferences)));
    }};

const Provider<AsyncValue<QStringList>> recentTargetUidsProvider{
    QStringLiteral("recentTargetUidsProvider"), [](ProviderRef& ref) {
        const auto repository = ref.read(recentTargetUidsRepositoryProvider);
        return AsyncValue<QStringList>::start(
            ref, [repository] { return repository->load(); }, AsyncValueLifetime::wholeRun);
    }};
