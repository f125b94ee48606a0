#pragma once

#include "base/json.h"
#include "base/one_shot.h"
#include "base/registry.h"
#include "base/timing.h"
#include "connection_state.h"
#include "relay_protocol.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <vector>

class WebSocketConnection;

/// Owns the installation's one connection to the relay and publishes its state as `ConnectionState`
/// snapshots, which the properties below show.
///
/// Everything runs on the event loop; the flags below take the place of locks. Coroutines that can
/// outlive the holder guard every wait with an ObjectGuard.
class ConnectionNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read it from AppScope.connection")
    Q_PROPERTY(ConnectionPhases::ConnectionPhase phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(qint64 attempt READ attempt NOTIFY stateChanged)
    /// The device UID; empty unless connected.
    Q_PROPERTY(QString uid READ uid NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    /// The error's attempt and maximum, or -1 when absent.
    Q_PROPERTY(int errorAttempt READ errorAttempt NOTIFY stateChanged)
    Q_PROPERTY(int errorMaxAttempts READ errorMaxAttempts NOTIFY stateChanged)
    Q_PROPERTY(bool hasMetadata READ hasMetadata NOTIFY stateChanged)
    Q_PROPERTY(ClientMetadata metadata READ metadata NOTIFY stateChanged)
    Q_PROPERTY(bool hasPolicy READ hasPolicy NOTIFY stateChanged)
    Q_PROPERTY(ClientPolicy policy READ policy NOTIFY stateChanged)
    Q_PROPERTY(ClientPolicyStatuses::ClientPolicyStatus policyStatus READ policyStatus NOTIFY stateChanged)
    Q_PROPERTY(bool tokenWithoutKeyring READ tokenWithoutKeyring NOTIFY stateChanged)

public:
    /// Attempts of one connection cycle.
    static constexpr int maxAttempts = 3;
    /// The relay's close code for a connection that a newer one of the same installation replaced.
    static constexpr int replacedCloseCode = 4000;

    explicit ConnectionNotifier(Registry& registry, QObject* parent = nullptr);
    ~ConnectionNotifier() override;

    [[nodiscard]] const ConnectionState& state() const { return m_state; }
    [[nodiscard]] ConnectionPhase phase() const { return m_state.phase; }
    [[nodiscard]] qint64 attempt() const { return m_state.attempt; }
    [[nodiscard]] QString uid() const { return m_state.uid.value_or(QString()); }
    [[nodiscard]] bool hasError() const { return m_state.error != nullptr; }
    [[nodiscard]] QString errorMessage() const {
        return m_state.error ? m_state.error->message() : QString();
    }
    [[nodiscard]] int errorAttempt() const {
        return m_state.error ? m_state.error->attempt().value_or(-1) : -1;
    }
    [[nodiscard]] int errorMaxAttempts() const {
        return m_state.error ? m_state.error->maxAttempts().value_or(-1) : -1;
    }
    [[nodiscard]] bool hasMetadata() const { return m_state.metadata.has_value(); }
    [[nodiscard]] ClientMetadata metadata() const { return m_state.metadata.value_or(ClientMetadata{}); }
    [[nodiscard]] bool hasPolicy() const { return m_state.policy.has_value(); }
    [[nodiscard]] ClientPolicy policy() const { return m_state.policy.value_or(ClientPolicy{}); }
    [[nodiscard]] ClientPolicyStatus policyStatus() const { return policy().status; }
    [[nodiscard]] bool tokenWithoutKeyring() const { return m_state.tokenWithoutKeyring; }

    /// Starts the connection cycle right after the current step (unless disposed by then).
    void build();
    /// Starts a new cycle on demand (the retry button, and taking the connection back from elsewhere).
    /// Does nothing while a cycle runs (including its wait between attempts), once an update is required,
    /// or after dispose.
    Q_INVOKABLE void retryNow();
    /// Stops everything: cancels the retry wait, closes the socket and the event streams; no snapshot
    /// follows.
    void dispose();

    /// Publishes a whole new snapshot; every publication notifies the watchers. Ignored after dispose.
    void publish(ConnectionState state);

    /// Sends one "relay.send" at once. Throws ConnectionException unless connected, FormatFailure for an id
    /// outside 1 to 128 characters or a receiver that is not a UID.
    void sendRelayMessage(QString id, Json payload, DeviceUid to);
    void sendRelayMessage(QString id, Json payload, QString to);
    /// Sends one "relay.send" and waits for the relay's acknowledgement of that id: the delivery, or the
    /// relay's error for that id as the failure, or a ConnectionException after the acknowledgement limit.
    QCoro::Task<RelayDelivery> sendRelayMessageAndWait(QString id, Json payload, DeviceUid to);
    QCoro::Task<RelayDelivery> sendRelayMessageAndWait(QString id, Json payload, QString to);

    /// Listeners on the deliveries and backend-errors streams (a waiting send holds one on each).
    [[nodiscard]] int deliveryListenerCount() const;
    [[nodiscard]] int backendErrorListenerCount() const;

Q_SIGNALS:
    /// A snapshot was published (every publication, also one equal to the last).
    void stateChanged();
    // The three event streams. Events are emitted from the event loop after the step that received them;
    // an event nobody listens to is lost. Nothing is emitted after dispose.
    void messageReceived(const RelayMessage& message);
    void deliveryReceived(const RelayDelivery& delivery);
    void backendErrorReceived(const RelayBackendError& error);

private:
    struct Limits {
        Duration socketOpen;
        Duration firstAnswer;
        Duration acknowledgement;
        Duration cleanupStep;
        Duration reconnectPoll;
        Duration retryDelay;
    };

    QCoro::Task<void> runConnectionCycle();
    QCoro::Task<RelayIdentity> connectAndAuthorize(std::optional<QString> token, ClientMetadata metadata);
    void subscribe(WebSocketConnection* socket, OneShot<RelayIdentity> firstAnswer, bool sentRegister);
    void handleFrame(const RelayFrame& frame, const OneShot<RelayIdentity>& firstAnswer, bool sentRegister);
    /// The authorized socket dropped: reconnect, unless the relay said a newer connection replaced it.
    void connectionLost(const WebSocketConnection* socket);
    void scheduleReconnect();
    QCoro::Task<void> restartAfterCurrentCycle();
    QCoro::Task<void> closeConnection();
    /// Waits for one clean-up step at most `limit` and ignores its failure.
    static QCoro::Task<void> finishCleanup(QCoro::Task<void> step, Duration limit);
    QCoro::Task<void> waitBeforeRetry();
    template <class Event> void broadcast(void (ConnectionNotifier::*signal)(const Event&), Event event);
    /// The send and its wait, for a receiver given either way.
    template <class Receiver> void send(const QString& id, const Json& payload, const Receiver& to);
    template <class Receiver> QCoro::Task<RelayDelivery> sendAndWait(QString id, Json payload, Receiver to);

    Registry& m_registry;
    Limits m_limits;
    ConnectionState m_state = ConnectionState::initial();
    std::shared_ptr<WebSocketConnection> m_socket;
    /// The handlers on the current socket's events.
    std::vector<QMetaObject::Connection> m_subscription;
    std::unique_ptr<QTimer> m_retryTimer;
    std::optional<Completion> m_retryWaiter;
    bool m_isAuthorized = false;
    bool m_isCycleRunning = false;
    bool m_isDisposed = false;
    bool m_isReconnectScheduled = false;
    bool m_streamsClosed = false;
    bool m_tokenWithoutKeyring = false;
};

/// The relay connection holder, created by the root layout's first build and kept for the run.
extern const Provider<ConnectionNotifier> connectionProvider;

/// Delay before an automatic retry: 3 s.
extern const Provider<Duration> connectionRetryDelayProvider;
/// Time limits of the connection: socket open 10 s, first answer 10 s, delivery acknowledgement 10 s,
/// each clean-up step 1 s; a reconnect looks every 10 ms whether the running cycle has ended.
extern const Provider<Duration> socketOpenTimeoutProvider;
extern const Provider<Duration> firstAnswerTimeoutProvider;
extern const Provider<Duration> deliveryAckTimeoutProvider;
extern const Provider<Duration> cleanupStepTimeoutProvider;
extern const Provider<Duration> reconnectPollIntervalProvider;
