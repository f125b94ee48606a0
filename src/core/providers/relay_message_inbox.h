#pragma once

#include "base/clock.h"
#include "base/registry.h"
#include "core/relay_values.h"

#include <QList>
#include <QObject>
#include <deque>

class ConnectionNotifier;

/// A relay message with the moment it reached this installation.
struct ArrivedRelayMessage {
    RelayMessage message;
    Instant receivedAt;
};

/// Incoming relay messages of the connection, from the moment the connection exists. While nobody
/// listens to `messageReceived`, the newest messages are kept (at most `capacity`), so that codes which
/// arrive before the receiver screen was first opened are not lost while the relay tells their sender
/// they were delivered. A listener takes the kept messages once, right after it connects. Refusals (answers
/// about codes this installation sent) are never kept.
class RelayMessageInbox : public QObject {
    Q_OBJECT

public:
    /// As many messages as the receiver's table holds.
    static constexpr int capacity = 250;

    RelayMessageInbox(ConnectionNotifier& connection, std::shared_ptr<Clock> clock,
                      QObject* parent = nullptr);
    ~RelayMessageInbox() override;

    /// The messages kept while nobody listened, oldest first; the inbox is empty afterwards.
    [[nodiscard]] QList<ArrivedRelayMessage> takeKeptMessages();
    [[nodiscard]] int keptCount() const { return int(m_kept.size()); }

Q_SIGNALS:
    /// A message as it arrives, while someone listens.
    void messageReceived(const RelayMessage& message);

private:
    void accept(const RelayMessage& message);

    std::shared_ptr<Clock> m_clock;
    std::deque<ArrivedRelayMessage> m_kept;
};

/// The inbox of the relay connection; created together with the connection (the root layout reads both)
/// and rebuilt with it.
extern const Provider<RelayMessageInbox> relayMessageInboxProvider;
