#pragma once

#include "app/async_value.h"
#include "base/clock.h"
#include "base/registry.h"
#include "sent_code_history_entry.h"

#include <QCoroTask>
#include <QList>
#include <memory>

class PreferencesStore;

/// The shared history of sent codes, newest first, one entry per code value, kept in the preferences
/// store under "sender_sent_code_history_v1" as a compact JSON array. Stateless; changes of the stored
/// history take turns process-wide, so deliveries finishing together never lose an attempt.
class SentCodeHistoryRepository {
public:
    static constexpr int maxWritten = 40;
    static constexpr int maxRead = 80;
    static constexpr int maxShown = 10;

    /// `preferences` may be null when no store is registered; every operation then fails.
    SentCodeHistoryRepository(std::shared_ptr<PreferencesStore> preferences,
                              std::shared_ptr<const Clock> clock);

    /// The newest entries for the screen, at most 10.
    [[nodiscard]] QCoro::Task<QList<SentCodeHistoryEntry>> load() const;
    /// Every readable entry, at most 80. Damaged stored data reads as an empty history; a failure of the
    /// store itself propagates.
    [[nodiscard]] QCoro::Task<QList<SentCodeHistoryEntry>> loadAll() const;
    /// Puts a new entry for the attempt first, stamped now, and drops the older entry of the same code;
    /// keeps 40. Ignores an attempt whose receiver is no UID or whose code is blank.
    QCoro::Task<void> rememberAttempt(QString targetUid, QString value, SentCodeHistoryStatus status,
                                      std::optional<QString> error) const;

private:
    [[nodiscard]] QList<SentCodeHistoryEntry> readAll() const;
    [[nodiscard]] PreferencesStore& store() const;

    std::shared_ptr<PreferencesStore> m_preferences;
    std::shared_ptr<const Clock> m_clock;
};

/// The shared history store, kept for the whole run.
extern const Provider<SentCodeHistoryRepository> sentCodeHistoryRepositoryProvider;
/// The history as the scanner screen shows it (at most 10 entries): read when first watched, read again
/// after each invalidation, discarded as soon as no screen watches it.
extern const Provider<AsyncValue<QList<SentCodeHistoryEntry>>> sentCodeHistoryProvider;
