#include "relay_message_inbox.h"

#include "connection_provider.h"
#include "core/relay_payload.h"

#include <QMetaMethod>

RelayMessageInbox::RelayMessageInbox(ConnectionNotifier& connection, std::shared_ptr<Clock> clock,
                                     QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock)) {
    connect(&connection, &ConnectionNotifier::messageReceived, this, &RelayMessageInbox::accept);
}

RelayMessageInbox::~RelayMessageInbox() = default;

QList<ArrivedRelayMessage> RelayMessageInbox::takeKeptMessages() {
    QList<ArrivedRelayMessage> kept(m_kept.begin(), m_kept.end());
    m_kept.clear();
    return kept;
}

void RelayMessageInbox::accept(const RelayMessage& message) {
    if (isSignalConnected(QMetaMethod::fromSignal(&RelayMessageInbox::messageReceived))) {
        Q_EMIT messageReceived(message);
        return;
    }
    // A receiver's refusal of a code this installation sent is no code for a receiver screen to show; kept,
    // it would push waiting codes out of their places. The sender side hears it from the connection itself.
    if (isRefusalPayload(message.payload))
        return;
    m_kept.push_back({message, m_clock->now()});
    while (int(m_kept.size()) > capacity)
        m_kept.pop_front();
}

const Provider<RelayMessageInbox> relayMessageInboxProvider{
    QStringLiteral("relayMessageInboxProvider"), [](ProviderRef& ref) {
        return std::make_shared<RelayMessageInbox>(*ref.watch(connectionProvider), ref.read(clockProvider));
    }};
