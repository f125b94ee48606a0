/*
 * Keeps a short list of receiver UIDs in the preferences and mirrors it in a model for the screen.
 * The repository filters what it reads and rewrites the whole list on each change, while the
 * notifier fills its rows from load() and later reorders them in memory. A receiver is to be
 * stored before showRememberedReceiver is called, since that call may read the list back instead
 * of editing the rows.
 */
#include "recent_target_uids_provider.h"

#include "base/async_mutex.h"
#include "base/failure.h"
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
        // Invalid entries are skipped without using up a place in the limit.
        if (isValidUid(uid))
            valid << uid;
    }
    co_return valid;
}

QCoro::Task<void> RecentTargetUidsRepository::remember(DeviceUid uid) const {
    // Held from the read to the write; otherwise two calls could start from the same list and the
    // later write would drop the other's UID.
    const AsyncMutex::Lock lock = co_await changes().lock();
    // With A, B stored, remembering C writes C, A; remembering B writes B, A.
    QStringList updated{uid.text()};
    for (const QString& stored : store().getStringList(storageKey).value_or(QStringList())) {
        if (updated.size() == maxEntries)
            break;
        if (stored != uid.text() && isValidUid(stored))
            updated << stored;
    }
    store().setStringList(storageKey, updated);
}

QCoro::Task<void> RecentTargetUidsRepository::remember(QString uid) const {
    if (const std::optional<DeviceUid> valid = DeviceUid::parse(uid))
        co_await remember(*valid);
}

RecentTargetUidsNotifier::RecentTargetUidsNotifier(
    std::shared_ptr<const RecentTargetUidsRepository> repository, QObject* parent)
    : AsyncList(parent)
    , m_repository(std::move(repository)) {
    reload();
}

void RecentTargetUidsNotifier::reload() {
    readInto(m_uids, m_repository->load());
}

void RecentTargetUidsNotifier::showRememberedReceiver(const DeviceUid& uid) {
    // Adding a row to a list that was not read would leave out the older stored receiver.
    if (!isShowingData()) {
        reload();
        return;
    }
    // What reading the stored list again would show: the receiver first, then one other.
    if (const int older = int(m_uids.rows().indexOf(uid.text())); older >= 0) {
        m_uids.move(older, 0);
        return;
    }
    m_uids.prepend(uid.text(), RecentTargetUidsRepository::maxEntries);
}

const Provider<RecentTargetUidsRepository> recentTargetUidsRepositoryProvider{
    QStringLiteral("recentTargetUidsRepositoryProvider"), [](ProviderRef&) {
        return std::make_shared<RecentTargetUidsRepository>(
            PlatformServices::find<PreferencesStore>(QString::fromLatin1(ServiceName::preferences)));
    }};

const Provider<RecentTargetUidsNotifier> recentTargetUidsProvider{
    QStringLiteral("recentTargetUidsProvider"), [](ProviderRef& ref) {
        return std::make_shared<RecentTargetUidsNotifier>(ref.read(recentTargetUidsRepositoryProvider));
    }};
