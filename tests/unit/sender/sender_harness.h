#pragma once

// The sender's screen controllers against the in-process TLS relay: the connection holder of the
// connection tests, a relay that delivers, refuses or holds each code (and passes on receivers' answers),
// a clock the test sets, and shortened delays (through the registry only).
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/scanner_controller.h"
#include "features/sender/sent_code_history_provider.h"
#include "features/sender/target_uid_provider.h"
#include "sender_test_values.h"
#include "support/run_sync.h"
#include "unit/connection/connection_harness.h"

#include <QPointer>
#include <QTest>

/// What the relay does with each "relay.send": acknowledge it; answer "relay.error"; keep it unanswered;
/// acknowledge it and pass on the receiver's refusal of it; pass on the refusal first, then acknowledge.
enum class RelayAnswer { deliver, refuse, hold, deliverThenReceiverRefuses, receiverRefusesBeforeAck };

struct SenderHarness {
    SenderHarness(FakeRelay& relay, const QSslConfiguration& tls)
        : relay(relay)
        , connection(relay, tls) {
        relay.answer = [this](QWebSocket* socket, const Json& message) {
            if (message.value("type", "") != "relay.send")
                return this->relay.answerNormally(socket, message);
            const std::string id = message.value("id", "");
            sentIds << fromStdString(id);
            sends << message;
            const QString to = fromStdString(message.value("to", ""));
            switch (answer) {
            case RelayAnswer::deliver:
                this->relay.sendText(socket, {{"type", "relay.delivered"}, {"id", id}});
                break;
            case RelayAnswer::refuse:
                this->relay.sendText(
                    socket, {{"type", "relay.error"},
                             {"id", id},
                             {"error", {{"code", "receiver_offline"}, {"message", "Получатель не в сети"}}}});
                break;
            case RelayAnswer::hold:
                held << std::make_pair(QPointer<QWebSocket>(socket), id);
                break;
            case RelayAnswer::deliverThenReceiverRefuses:
                this->relay.sendText(socket, {{"type", "relay.delivered"}, {"id", id}});
                passOnMessage(socket, to, refusalOf(fromStdString(id)));
                break;
            case RelayAnswer::receiverRefusesBeforeAck:
                passOnMessage(socket, to, refusalOf(fromStdString(id)));
                this->relay.sendText(socket, {{"type", "relay.delivered"}, {"id", id}});
                break;
            }
        };
        connection.registry.overrideWith(clockProvider, [this](ProviderRef&) { return steppingClock(now); });
        connection.setDuration(deliverySuccessNoticeDurationProvider, std::chrono::milliseconds(200));
    }

    [[nodiscard]] Registry& registry() { return connection.registry; }

    /// Starts the connection and waits until it is ready.
    bool connect() {
        ConnectionNotifier* notifier = connection.start();
        return QTest::qWaitFor([notifier] { return notifier->state().phase == ConnectionPhase::connected; },
                               15000);
    }

    /// A scanner screen's controller, attached to the registry.
    std::unique_ptr<ScannerController> openScanner() {
        auto controller = std::make_unique<ScannerController>();
        controller->attachTo(registry());
        return controller;
    }

    void selectReceiver(const QString& uid) { registry().read(targetUidProvider)->select(uid); }

    /// Acknowledges the held code with this index (in the order they were sent).
    void deliverHeld(int index) {
        const auto& [socket, id] = held.at(index);
        if (socket)
            relay.sendText(socket, {{"type", "relay.delivered"}, {"id", id}});
    }

    /// The payload a receiver answers a refused message with.
    static Json refusalOf(const QString& messageId) {
        return {{"refused_message_id", toStdString(messageId)}, {"reason", "sender_not_allowed"}};
    }
    /// Passes a "relay.message" from `from` to this installation, as the relay does.
    void passOnMessage(QWebSocket* socket, const QString& from, const Json& payload) {
        relay.sendText(socket, {{"type", "relay.message"},
                                {"id", "refusal-" + std::to_string(++passedOn)},
                                {"from", toStdString(from)},
                                {"payload", payload}});
    }
    void passOnMessage(const QString& from, const Json& payload) {
        passOnMessage(relay.latestSocket(), from, payload);
    }

    [[nodiscard]] QList<SentCodeHistoryEntry> storedHistory() {
        return runSync(registry().read(sentCodeHistoryRepositoryProvider)->loadAll());
    }
    [[nodiscard]] QStringList recentReceivers() {
        return runSync(registry().read(recentTargetUidsRepositoryProvider)->load());
    }

    FakeRelay& relay;
    Harness connection;
    RelayAnswer answer = RelayAnswer::deliver;
    QStringList sentIds;
    QList<Json> sends;
    QList<std::pair<QPointer<QWebSocket>, std::string>> held;
    int passedOn = 0;
    std::shared_ptr<Instant> now = std::make_shared<Instant>(utcInstant(2026, 3, 1, 8, 15, 30, 123456));
};
