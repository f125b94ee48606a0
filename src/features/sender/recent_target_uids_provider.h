#pragma once

#include "app/async_list.h"
#include "base/registry.h"
#include "base/uid_validator.h"
#include "recent_target_uids_model.h"

#include <QCoroTask>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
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
    /// Puts the UID first (dropping its older copy) and keeps two.
    QCoro::Task<void> remember(DeviceUid uid) const;
    /// The same for a UID given as text, trimmed; ignores a text that is no UID.
    QCoro::Task<void> remember(QString uid) const;

private:
    [[nodiscard]] PreferencesStore& store() const;
    std::shared_ptr<PreferencesStore> m_preferences;
};

/// The recent receivers as the target screen shows them, read when the holder is made. The scanner screen
/// tells it of each receiver a delivery reached, which goes to the top (the third leaves).
class RecentTargetUidsNotifier : public AsyncList {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The target screen's controller hands it out")
    Q_PROPERTY(RecentTargetUidsModel* uids READ uids CONSTANT)

public:
    explicit RecentTargetUidsNotifier(std::shared_ptr<const RecentTargetUidsRepository> repository,
                                      QObject* parent = nullptr);

    [[nodiscard]] RecentTargetUidsModel* uids() { return &m_uids; }

    /// Reads the list again.
    void reload();
    /// A receiver that was remembered. While the rows show no read data, the list is read again.
    void showRememberedReceiver(const DeviceUid& uid);

private:
    std::shared_ptr<const RecentTargetUidsRepository> m_repository;
    RecentTargetUidsModel m_uids;
};

/// The shared recent-receivers store, kept for the whole run.
extern const Provider<RecentTargetUidsRepository> recentTargetUidsRepositoryProvider;
/// The recent receivers as the target screen shows them: read when first watched, kept for the whole run.
extern const Provider<RecentTargetUidsNotifier> recentTargetUidsProvider;
