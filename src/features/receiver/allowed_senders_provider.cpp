/*
 * Holds the allowed senders and the switch that limits reception to them, and decides whether a
 * sender is accepted. Both are read from the preferences in the constructor; later edits change
 * memory first, emit their signal and then write. The edit methods are coroutines, so a failed
 * write surfaces when the caller awaits the task, and the change in memory stays.
 */
#include "allowed_senders_provider.h"

#include "base/failure.h"
#include "base/text.h"
#include "platform/preferences_store.h"

namespace {
const QString onlyAllowedKey = QStringLiteral("receiver_allowed_senders_only_v1");
const QString sendersKey = QStringLiteral("receiver_allowed_senders_v1");

// Blank text means no name, so renaming a sender to blanks removes its name.
std::optional<QString> nameFrom(QStringView text) {
    const QString name = trimmed(text);
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}
} // namespace

AllowedSendersNotifier::AllowedSendersNotifier(std::shared_ptr<PreferencesStore> preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(std::move(preferences)) {
    load();
}

// Throws instead of handing out null, so that a missing store takes the same path as a failed read
// or write.
PreferencesStore& AllowedSendersNotifier::store() const {
    if (!m_preferences)
        throw StateFailure(QStringLiteral("Хранилище настроек недоступно"));
    return *m_preferences;
}

void AllowedSendersNotifier::load() {
    // The switch and the list are read in separate tries, so a failure of one does not keep the
    // other from loading.
    try {
        m_onlyAllowedSenders = store().getBool(onlyAllowedKey).value_or(false);
    } catch (const std::exception& failure) {
        // A switch that cannot be read counts as on: if the list is unreadable too, no sender is
        // accepted rather than every one.
        m_onlyAllowedSenders = true;
        m_loadFailure = displayTextOf(failure);
    }
    try {
        const std::optional<QString> stored = store().getString(sendersKey);
        m_senders.assign(stored ? decodeAllowedSenders(*stored) : QList<AllowedSender>());
        // Also reached when nothing was stored, as the empty list is then the true one. A failed
        // read or decoding skips it, and storeList then refuses to write.
        m_listLoaded = true;
    } catch (const std::exception& failure) {
        // A failure already noted for the switch is kept, so the first reason is the one reported.
        if (!m_loadFailure)
            m_loadFailure = displayTextOf(failure);
    }
}

bool AllowedSendersNotifier::accepts(QStringView from) const {
    return !m_onlyAllowedSenders || m_senders.indexOf(from) >= 0;
}

std::optional<QString> AllowedSendersNotifier::nameOf(QStringView uid) const {
    const int row = m_senders.indexOf(uid);
    return row < 0 ? std::nullopt : m_senders.at(row).name;
}

QCoro::Task<void> AllowedSendersNotifier::setOnlyAllowedSenders(bool on) {
    if (on != m_onlyAllowedSenders) {
        m_onlyAllowedSenders = on;
        Q_EMIT onlyAllowedSendersChanged();
    }
    // Written even when the value did not change, so calling again with the same value retries a
    // write that failed.
    store().setBool(onlyAllowedKey, on);
    co_return;
}

QCoro::Task<void> AllowedSendersNotifier::addSender(DeviceUid uid, QString name) {
    const std::optional<QString> given = nameFrom(name);
    const int row = m_senders.indexOf(uid.text());
    if (row >= 0) {
        // Adding a known sender without a name leaves its present name alone; clearing a name
        // takes renameSender.
        if (!given || m_senders.at(row).name == given)
            co_return;
        m_senders.replace(row, {m_senders.at(row).uid, given});
    } else {
        m_senders.insert(m_senders.count(), {uid.text(), given});
    }
    Q_EMIT senderChanged(uid.text());
    storeList();
}

QCoro::Task<void> AllowedSendersNotifier::renameSender(QString uid, QString name) {
    const int row = m_senders.indexOf(uid);
    if (row < 0)
        co_return;
    const std::optional<QString> renamed = nameFrom(name);
    if (m_senders.at(row).name == renamed)
        co_return;
    m_senders.replace(row, {m_senders.at(row).uid, renamed});
    Q_EMIT senderChanged(m_senders.at(row).uid);
    storeList();
}

QCoro::Task<void> AllowedSendersNotifier::removeSender(QString uid) {
    const int row = m_senders.indexOf(uid);
    if (row < 0)
        co_return;
    // Copied before the row is removed, because the signal still needs the UID afterwards.
    const QString removed = m_senders.at(row).uid;
    m_senders.remove(row);
    Q_EMIT senderChanged(removed);
    storeList();
}

void AllowedSendersNotifier::storeList() {
    // Writing now would overwrite a stored list that could not be read with nothing but the edits
    // made since.
    if (!m_listLoaded)
        throw StateFailure(
            QStringLiteral("список разрешённых источников не был прочитан, изменения не сохранены"));
    store().setString(sendersKey, encodeAllowedSenders(m_senders.rows()));
}

const Provider<AllowedSendersNotifier> allowedSendersProvider{
    QStringLiteral("allowedSendersProvider"), [](ProviderRef&) {
        return std::make_shared<AllowedSendersNotifier>(
            PlatformServices::find<PreferencesStore>(QString::fromLatin1(ServiceName::preferences)));
    }};
