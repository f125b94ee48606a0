/*
 * Keeps the sent-code history as one JSON array in the preferences store and mirrors its newest
 * entries in a list for the screen. A change takes the process-wide lock, reads the array, alters
 * it and writes it back whole; plain reads take no lock. The notifier never writes: it loads when
 * made, is then told of entries already stored, and either adjusts its rows or, while it shows no
 * data, reads again.
 */
#include "sent_code_history_provider.h"

#include "base/async_mutex.h"
#include "base/failure.h"
#include "base/text.h"
#include "base/uid_validator.h"
#include "core/relay_payload.h"
#include "platform/preferences_store.h"

#include <QSet>

namespace {
const QString storageKey = QStringLiteral("sender_sent_code_history_v1");

/// Every change of the stored history, whichever registry or screen asks for it.
AsyncMutex& changes() {
    // One mutex for all repository objects: with one per object, two of them could read the same
    // array and the later write would erase the earlier change.
    static AsyncMutex mutex;
    return mutex;
}
} // namespace

SentCodeHistoryRepository::SentCodeHistoryRepository(std::shared_ptr<PreferencesStore> preferences,
                                                     std::shared_ptr<const Clock> clock)
    : m_preferences(std::move(preferences))
    , m_clock(std::move(clock)) {}

PreferencesStore& SentCodeHistoryRepository::store() const {
    // Checked at each use, not in the constructor, so a repository can be made without a store and
    // the failure reaches whoever awaits the operation.
    if (!m_preferences)
        throw StateFailure(QStringLiteral("Хранилище настроек недоступно"));
    return *m_preferences;
}

QCoro::Task<QList<SentCodeHistoryEntry>> SentCodeHistoryRepository::load() const {
    // The cut comes after damaged and repeated entries are dropped, so those do not use up places
    // among the ten.
    co_return readAll().mid(0, maxShown);
}

QCoro::Task<QList<SentCodeHistoryEntry>> SentCodeHistoryRepository::loadAll() const {
    co_return readAll();
}

QList<SentCodeHistoryEntry> SentCodeHistoryRepository::readAll() const {
    // Stands outside the `try`, so a missing or failing store is reported and not mistaken for an
    // empty history.
    const std::optional<QString> text = store().getString(storageKey);
    if (!text || text->isEmpty())
        return {};
    QList<SentCodeHistoryEntry> entries;
    try {
        const Json decoded = parseJson(*text);
        if (!decoded.is_array())
            return {};
        QSet<QString> values;
        for (const Json& element : decoded) {
            std::optional<SentCodeHistoryEntry> entry = SentCodeHistoryEntry::fromJson(element);
            // The array is newest first, so the first entry of a code wins and later ones are
            // leftovers. Skipped elements do not count towards the 80.
            if (!entry || values.contains(entry->value))
                continue;
            // Must come before the move below, which may leave `entry->value` empty.
            values.insert(entry->value);
            entries << std::move(*entry);
            if (entries.size() == maxRead)
                break;
        }
    } catch (const FormatFailure&) {
        return {}; // not JSON at all
    } catch (const Json::exception&) {
        return {}; // a value of another type than expected
    }
    return entries;
}

// The arguments are taken by value because the coroutine may wait for the lock after the caller's
// own variables are gone.
QCoro::Task<std::optional<SentCodeHistoryEntry>>
SentCodeHistoryRepository::rememberAttempt(DeviceUid targetUid, QString value, SentCodeHistoryStatus status,
                                           std::optional<QString> error,
                                           std::optional<QString> messageId) const {
    if (isBlank(value))
        co_return std::nullopt;
    // Held until the coroutine ends, so no other change gets between the read and the write.
    const AsyncMutex::Lock lock = co_await changes().lock();
    // `loadAll` takes no lock itself, so it can be awaited while this one is held.
    const QList<SentCodeHistoryEntry> current = co_await loadAll();

    SentCodeHistoryEntry entry;
    entry.targetUid = targetUid.text();
    entry.value = value;
    // Stamped after the wait for the lock, so attempts get their times in the order they enter the
    // list.
    entry.sentAt = m_clock->now();
    entry.status = status;
    // A delivered attempt never carries an error.
    if (status == SentCodeHistoryStatus::failed && error && !isBlank(*error))
        entry.error = trimmed(*error);
    if (messageId)
        entry.messageId = usableMessageId(*messageId);

    // The new entry counts towards the 40. With 40 other codes stored, 39 stay and the oldest
    // goes; if one of the 40 is this code, only that one is replaced and nothing else is lost.
    Json list = Json::array();
    list.push_back(entry.toJson());
    for (const SentCodeHistoryEntry& older : current) {
        if (int(list.size()) == maxWritten)
            break;
        if (older.value != value)
            list.push_back(older.toJson());
    }
    store().setString(storageKey, compactJson(list));
    co_return entry;
}

QCoro::Task<std::optional<SentCodeHistoryEntry>>
SentCodeHistoryRepository::rememberAttempt(QString targetUid, QString value, SentCodeHistoryStatus status,
                                           std::optional<QString> error,
                                           std::optional<QString> messageId) const {
    const std::optional<DeviceUid> uid = DeviceUid::parse(targetUid);
    if (!uid)
        co_return std::nullopt;
    // Blank codes and the lock are left to the other overload; taking the lock here too would ask
    // for it twice.
    co_return co_await rememberAttempt(*uid, std::move(value), status, std::move(error),
                                       std::move(messageId));
}

QCoro::Task<std::optional<SentCodeHistoryEntry>>
SentCodeHistoryRepository::markRefused(QString from, QString messageId, QString error) const {
    const AsyncMutex::Lock lock = co_await changes().lock();
    QList<SentCodeHistoryEntry> current = co_await loadAll();
    const QString sender = trimmed(from);
    // Only the first 40 are ever written back: an entry beyond them is gone with the next write anyway.
    const qsizetype kept = std::min<qsizetype>(current.size(), maxWritten);
    for (qsizetype index = 0; index < kept; ++index) {
        SentCodeHistoryEntry& entry = current[index];
        // Both must match, so a device cannot turn an attempt sent to another one into a failure.
        // An entry without an id never equals `messageId` and is passed over.
        if (entry.messageId != messageId || !isSameUid(entry.targetUid, sender))
            continue;
        entry.status = SentCodeHistoryStatus::failed;
        entry.error = trimmed(error);
        // The array is written in its old order, with only this entry's status and error changed.
        Json list = Json::array();
        for (qsizetype written = 0; written < kept; ++written)
            list.push_back(current.at(written).toJson());
        store().setString(storageKey, compactJson(list));
        co_return entry;
    }
    // Nothing is written when no entry matches, so the stored text stays untouched.
    co_return std::nullopt;
}

SentCodeHistoryNotifier::SentCodeHistoryNotifier(std::shared_ptr<const SentCodeHistoryRepository> repository,
                                                 QObject* parent)
    : AsyncList(parent)
    , m_repository(std::move(repository)) {
    reload();
}

void SentCodeHistoryNotifier::reload() {
    readInto(m_entries, m_repository->load());
}

// Expects an entry that is already stored, since the reload branch shows only what the store
// holds.
void SentCodeHistoryNotifier::showRecordedAttempt(const SentCodeHistoryEntry& entry) {
    // Adding to rows that were never read would present a single attempt as the whole history.
    if (!isShowingData()) {
        reload();
        return;
    }
    // What reading the stored history again would show: the entry first, its code's older row gone, ten.
    if (const int older = m_entries.rowOfValue(entry.value); older >= 0) {
        // With the older row at 3, rows 0 to 2 move down by one and the row at the top then takes
        // the new time and status. The count stays the same, so no limit is needed here.
        m_entries.move(older, 0);
        m_entries.replace(0, entry);
        return;
    }
    m_entries.prepend(entry, SentCodeHistoryRepository::maxShown);
}

void SentCodeHistoryNotifier::showChangedEntry(const SentCodeHistoryEntry& entry) {
    if (!isShowingData()) {
        reload();
        return;
    }
    const int row = m_entries.rowOfValue(entry.value);
    // The row is missing when the entry lies beyond the ten shown. The id check covers a code sent
    // again in the meantime: a refusal of the earlier attempt must not overwrite the newer one's
    // row. The row test comes first, as `at` cannot take -1.
    if (row >= 0 && m_entries.at(row).messageId == entry.messageId)
        m_entries.replace(row, entry);
}

const Provider<SentCodeHistoryRepository> sentCodeHistoryRepositoryProvider{
    QStringLiteral("sentCodeHistoryRepositoryProvider"), [](ProviderRef& ref) {
        // The store may be null here; `store()` reports that at the first operation.
        return std::make_shared<SentCodeHistoryRepository>(
            PlatformServices::find<PreferencesStore>(QString::fromLatin1(ServiceName::preferences)),
            ref.read(clockProvider));
    }};

const Provider<SentCodeHistoryNotifier> sentCodeHistoryProvider{
    QStringLiteral("sentCodeHistoryProvider"), [](ProviderRef& ref) {
        auto history = std::make_shared<SentCodeHistoryNotifier>(ref.read(sentCodeHistoryRepositoryProvider));
        // Held weakly, so the callback does not itself keep the notifier alive; if it is already
        // gone there is nothing to discard.
        ref.onDispose([weak = std::weak_ptr(history)] {
            if (const auto discarded = weak.lock())
                discarded->discard();
        });
        return history;
    }};
