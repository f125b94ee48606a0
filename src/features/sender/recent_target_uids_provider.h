#pragma once

#include "app/async_value.h"
#include "base/registry.h"

#include <QCoroTask>
#include <QStringList>
#include <memory>

class PreferencesStore;

/// The two receivers codes were last delivered to, most recent first, kept in the preferences store under
/// "recent_target_uids". Stateless; changes of the stored list take turns process-wide, so two deliveries
/// finishing together never lose a receiver.
class RecentTargetUidsRepository {
public:
    static constexpr int maxEntries = 2;

    /// `preferences` may be null when no store is registered; every operation then fails.
    explicit RecentTargetUidsRepository(std::shared_ptr<PreferencesStore> preferences);

    /// The stored receivers that are valid UIDs, in order, at most two.
    [[nodiscard]] QCoro::Task<QStringList> load() const;
    /// Puts the trimmed UID first (dropping its older copy) and keeps two; ignores a text that is no UID.
    QCoro::Task<void> remember(QString uid) const;

private:
    [[nodiscard]] PreferencesStore& store() const;
    std::shared_ptr<PreferencesStore> m_preferences;
};

/// The shared recent-receivers store, kept for the whole run.
extern const Provider<RecentTargetUidsRepository> recentTargetUidsRepositoryProvider;
/// The recent receivers as the target screen shows them: loaded when first watched, kept for the whole
/// run, read again after an invalidation (every successful delivery).
extern const Provider<AsyncValue<QStringList>> recentTargetUidsProvider;
