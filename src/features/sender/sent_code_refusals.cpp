#include "sent_code_refusals.h"

#include "base/object_guard.h"
#include "base/uid_validator.h"
#include "core/providers/connection_provider.h"
#include "core/relay_payload.h"
#include "sent_code_history_provider.h"

#include <algorithm>

SentCodeRefusals::SentCodeRefusals(ConnectionNotifier& connection, Registry& registry,
                                   std::shared_ptr<const SentCodeHistoryRepository> repository,
                                   QObject* parent)
    : QObject(parent)
    , m_registry(registry)
    , m_repository(std::move(repository)) {
    connect(&connection, &ConnectionNotifier::messageReceived, this, &SentCodeRefusals::accept);
}

bool SentCodeRefusals::wasRefused(const QString& from, const QString& messageId) const {
    return std::any_of(m_heard.begin(), m_heard.end(), [&](const auto& heard) {
        return heard.second == messageId && isSameUid(heard.first, from);
    });
}

void SentCodeRefusals::forget(const QString& from, const QString& messageId) {
    std::erase_if(m_heard, [&](const auto& heard) {
        return heard.second == messageId && isSameUid(heard.first, from);
    });
}

void SentCodeRefusals::accept(const RelayMessage& message) {
    const std::optional<QString> messageId = refusedMessageIdFromPayload(message.payload);
    if (!messageId)
        return;
    // Heard at once, before any wait: a delivery resuming after its acknowledgement finds it.
    m_heard.emplace_back(message.from, *messageId);
    while (int(m_heard.size()) > remembered)
        m_heard.pop_front();
    apply(message.from, *messageId);
}

QCoro::Task<void> SentCodeRefusals::apply(QString from, QString messageId) {
    const ObjectGuard alive(this);
    const std::shared_ptr<const SentCodeHistoryRepository> repository = m_repository;
    std::optional<SentCodeHistoryEntry> changed;
    try {
        // Changes of the stored history take turns, so an attempt recorded first is found here.
        changed = co_await repository->markRefused(from, messageId, refusedByReceiverText);
    } catch (...) {
        // A store that cannot be read or written keeps the history as it was.
    }
    if (!alive)
        co_return;
    // The rows exist only while a scanner screen watches them; otherwise the next screen reads the store.
    if (changed && m_registry.contains(sentCodeHistoryProvider) && !m_registry.isDisposingAll())
        m_registry.read(sentCodeHistoryProvider)->showChangedEntry(*changed);
    Q_EMIT refused(from, messageId);
}

const Provider<SentCodeRefusals> sentCodeRefusalsProvider{
    QStringLiteral("sentCodeRefusalsProvider"), [](ProviderRef& ref) {
        return std::make_shared<SentCodeRefusals>(*ref.watch(connectionProvider), ref.registry(),
                                                  ref.read(sentCodeHistoryRepositoryProvider));
    }};
