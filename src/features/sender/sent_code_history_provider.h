#pragma once

#include "app/async_list.h"
#include "base/clock.h"
#include "base/registry.h"
#include "base/uid_validator.h"
#include "sent_code_history_model.h"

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
    /// Puts a new entry for the attempt first, stamped now, with the id of its relay message, and drops
    /// the older entry of the same code; keeps 40. Gives the entry written; none for an attempt whose code
    /// is blank.
    QCoro::Task<std::optional<SentCodeHistoryEntry>>
    rememberAttempt(DeviceUid targetUid, QString value, SentCodeHistoryStatus status,
                    std::optional<QString> error, std::optional<QString> messageId = std::nullopt) const;
    /// The same for a receiver given as text; ignores one that is no UID.
    QCoro::Task<std::optional<SentCodeHistoryEntry>>
    rememberAttempt(QString targetUid, QString value, SentCodeHistoryStatus status,
                    std::optional<QString> error, std::optional<QString> messageId = std::nullopt) const;
    /// The receiver `from` refused the message `messageId`: the entry of that attempt whose receiver is
    /// `from` (letter case aside, as the relay routes) turns failed with `error`, keeping its place, code,
    /// receiver, id and time. Any other device's answer changes nothing. Gives the changed entry; none
    /// when the stored history holds no such attempt.
    QCoro::Task<std::optional<SentCodeHistoryEntry>> markRefused(QString from, QString messageId,
                                                                 QString error) const;

private:
    [[nodiscard]] QList<SentCodeHistoryEntry> readAll() const;
    [[nodiscard]] PreferencesStore& store() const;

    std::shared_ptr<PreferencesStore> m_preferences;
    std::shared_ptr<const Clock> m_clock;
};

/// The history as the scanner screen shows it: at most 10 entries, read when the holder is made. The
/// screen tells it of each attempt it records, which goes in at the top (its code's older row leaves,
/// and so does the eleventh).
class SentCodeHistoryNotifier : public AsyncList {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The scanner screen's controller hands it out")
    Q_PROPERTY(SentCodeHistoryModel* entries READ entries CONSTANT)

public:
    explicit SentCodeHistoryNotifier(std::shared_ptr<const SentCodeHistoryRepository> repository,
                                     QObject* parent = nullptr);

    [[nodiscard]] SentCodeHistoryModel* entries() { return &m_entries; }

    /// Reads the history again (the retry button).
    void reload();
    /// An attempt the screen recorded. While the rows show no read data, the history is read again.
    void showRecordedAttempt(const SentCodeHistoryEntry& entry);
    /// An entry changed where it stands (its receiver refused it): its row changes, the order stays.
    void showChangedEntry(const SentCodeHistoryEntry& entry);

private:
    std::shared_ptr<const SentCodeHistoryRepository> m_repository;
    SentCodeHistoryModel m_entries;
};

/// The shared history store, kept for the whole run.
extern const Provider<SentCodeHistoryRepository> sentCodeHistoryRepositoryProvider;
/// The history as the scanner screen shows it; discarded as soon as no screen watches it, so each scanner
/// screen reads it afresh.
extern const Provider<SentCodeHistoryNotifier> sentCodeHistoryProvider;
