#include "refusal_replies.h"

#include "core/providers/connection_provider.h"
#include "core/relay_payload.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QUuid>

Q_LOGGING_CATEGORY(lcRefusals, "quillpost.receiver.refusals")

RefusalReplies::RefusalReplies(Send send)
    : m_send(std::move(send)) {}

QString RefusalReplies::newReplyId() {
    return QStringLiteral("refusal-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void RefusalReplies::answer(const QString& to, const QString& refusedId) const {
    if (!m_send)
        return;
    try {
        m_send(newReplyId(), refusalPayloadOf(refusedId), to);
    } catch (const std::exception& error) {
        // Not connected just now, or a sender the relay could not name: the sender then keeps its row as
        // delivered, as it would with a receiver that never answers.
        qCWarning(lcRefusals).noquote() << "refusal not sent:" << error.what();
    }
}

const Provider<RefusalReplies> refusalRepliesProvider{
    QStringLiteral("refusalRepliesProvider"), [](ProviderRef& ref) {
        auto connection = ref.watch(connectionProvider);
        return std::make_shared<RefusalReplies>(
            [weak = std::weak_ptr<ConnectionNotifier>(connection)](const QString& id, const Json& payload,
                                                                   const QString& to) {
                if (auto alive = weak.lock())
                    alive->sendRelayMessage(id, payload, to);
            });
    }};
