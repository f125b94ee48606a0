#pragma once

#include "base/registry.h"
#include "core/relay_values.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>

class ConnectionNotifier;
class SentCodeHistoryRepository;

/// What the sender's history and scanner screen say about an attempt its receiver refused.
inline const QString refusedByReceiverText =
    QStringLiteral("Отклонено получателем: источник не входит в разрешённые");

/// Hears the refusals receivers send back, for as long as the connection lives (the scanner screen need
/// not be open): the history entry of the refused attempt turns failed with the refusal's text, and an
/// open scanner screen hears of it. Malformed refusals, codes and every other payload pass unseen.
///
/// It listens to the connection itself, not to the receiver's inbox: a listener there would take the
/// codes the inbox keeps for a receiver screen not yet opened.
class SentCodeRefusals : public QObject {
    Q_OBJECT

public:
    /// Refusals remembered for attempts still waiting for their acknowledgement.
    static constexpr int remembered = 64;

    SentCodeRefusals(ConnectionNotifier& connection, Registry& registry,
                     std::shared_ptr<const SentCodeHistoryRepository> repository, QObject* parent = nullptr);

    /// True when `from` refused `messageId` since the last `forget` of that pair. A refusal can overtake
    /// the acknowledgement it follows on its way to the waiting delivery, which then records the refusal
    /// itself.
    [[nodiscard]] bool wasRefused(const QString& from, const QString& messageId) const;
    /// An attempt goes out (again) under this id: only a refusal heard from now on counts for it.
    void forget(const QString& from, const QString& messageId);

Q_SIGNALS:
    /// A well-formed refusal, after its history entry (if the history has one) was changed.
    void refused(const QString& from, const QString& messageId);

private:
    void accept(const RelayMessage& message);
    QCoro::Task<void> apply(QString from, QString messageId);

    Registry& m_registry;
    std::shared_ptr<const SentCodeHistoryRepository> m_repository;
    /// The latest refusals heard, oldest first: (receiver, message id).
    std::deque<std::pair<QString, QString>> m_heard;
};

/// The refusals of the relay connection; made with the connection (the application's scope reads both) and
/// rebuilt with it.
extern const Provider<SentCodeRefusals> sentCodeRefusalsProvider;
