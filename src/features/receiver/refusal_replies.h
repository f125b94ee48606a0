#pragma once

#include "base/json.h"
#include "base/registry.h"

#include <QString>
#include <functional>

/// The receiver's answers to senders whose codes it refused (only allowed senders may send, and this one
/// is not): one ordinary relay message each, {"refused_message_id": id, "reason": "sender_not_allowed"},
/// under an id of the receiver's own, prefix "refusal-". Sent without waiting for the relay's
/// acknowledgement; a failure to send is logged and otherwise ignored: the refusal shows on the receiver
/// all the same, and the sender still sees its attempt as delivered.
class RefusalReplies {
public:
    /// Hands one relay message to the connection; throws when it cannot.
    using Send = std::function<void(const QString& id, const Json& payload, const QString& to)>;

    explicit RefusalReplies(Send send);

    /// Answers the message `refusedId` of the sender `to`.
    void answer(const QString& to, const QString& refusedId) const;

    /// A message id of the receiver's own for one answer: "refusal-" and a random UUID.
    [[nodiscard]] static QString newReplyId();

private:
    Send m_send;
};

/// Answers through the relay connection's `sendRelayMessage`.
extern const Provider<RefusalReplies> refusalRepliesProvider;
