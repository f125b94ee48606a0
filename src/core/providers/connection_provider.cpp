/*
 * Runs the relay connection as coroutines on one event loop and reports progress as whole
 * snapshots through publish. build, retryNow and a dropped authorized socket lead to
 * runConnectionCycle, which loads the metadata and the token and then tries up to three times:
 * policy check, socket opening, handshake. A failed try is cleaned up by closeConnection before
 * the next one; a successful one leaves its socket open in m_socket. m_isCycleRunning admits one
 * cycle at a time, and m_isDisposed stops the loop and silences later snapshots.
 */
#include "connection_provider.h"

#include "auth_token_storage.h"
#include "base/text.h"
#include "core/client_version_policy.h"
#include "core/service_host.h"
#include "platform/platform_services.h"
#include "platform/preferences_store.h"
#include "web_socket_connection.h"

#include "base/object_guard.h"

namespace {
const QString userUidKey = QStringLiteral("user_uid");
const QString addressTokenKey = QStringLiteral("address_token");

/// Ends a connection attempt once the holder has been disposed.
struct HolderDisposed : std::exception {
    const char* what() const noexcept override { return "connection holder is disposed"; }
};

ConnectionState connectingState(int attempt) {
    ConnectionState state;
    state.phase = ConnectionPhase::connecting;
    state.attempt = attempt;
    return state;
}

// Attempt 0 marks a snapshot with no attempt under way; the connected snapshot uses it too.
ConnectionState updateRequiredState(const ClientMetadata& metadata, const ClientPolicy& policy) {
    ConnectionState state;
    state.phase = ConnectionPhase::updateRequired;
    state.attempt = 0;
    state.metadata = metadata;
    state.policy = policy;
    return state;
}

ConnectionState failedState(ConnectionPhase phase, int attempt, ConnectionException error) {
    ConnectionState state;
    state.phase = phase;
    state.attempt = attempt;
    state.error = std::make_shared<const ConnectionException>(std::move(error));
    return state;
}

// Rethrows the stored exception to sort it by type, so failure must not be null. Only a
// HandshakeRejected with this one code counts; a timeout or another relay error gives false, and
// the stored token survives.
bool isRefusedToken(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HandshakeRejected& rejected) {
        return rejected.error().code() == QLatin1String("authentication_failed");
    } catch (...) {
        return false;
    }
}

std::optional<ClientPolicy> requiredUpdateOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const UpdateRequired& update) {
        return update.policy();
    } catch (...) {
        return std::nullopt;
    }
}

std::exception_ptr timeoutAfter(const QString& what, Duration limit) {
    return std::make_exception_ptr(TimeoutFailure(what + QStringLiteral(" (%1 мс)").arg(limit.count())));
}

// Completes done whether the step succeeds or throws, which lets finishCleanup race it against a
// time limit. The step is moved into this coroutine's frame, so it can run on after that limit has
// passed.
QCoro::Task<void> settleWhenDone(QCoro::Task<void> step, Completion done) {
    try {
        co_await std::move(step);
    } catch (...) {
    }
    done.complete({});
}

QCoro::Task<void> cancelSubscription(std::vector<QMetaObject::Connection> subscription) {
    for (const auto& connection : subscription)
        QObject::disconnect(connection);
    co_return;
}
} // namespace

// The limits are read once here, so a holder keeps them for its lifetime. The list fills Limits by
// position and must follow the order of its fields.
ConnectionNotifier::ConnectionNotifier(Registry& registry, QObject* parent)
    : QObject(parent)
    , m_registry(registry)
    , m_limits{*registry.read(socketOpenTimeoutProvider),     *registry.read(firstAnswerTimeoutProvider),
               *registry.read(deliveryAckTimeoutProvider),    *registry.read(cleanupStepTimeoutProvider),
               *registry.read(reconnectPollIntervalProvider), *registry.read(connectionRetryDelayProvider)} {}

ConnectionNotifier::~ConnectionNotifier() = default;

// The queued call lets the provider finish creating the holder before the cycle starts. With this
// as its context, Qt drops the call if the object is destroyed first.
void ConnectionNotifier::build() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_isDisposed)
                runConnectionCycle();
        },
        Qt::QueuedConnection);
}

void ConnectionNotifier::publish(ConnectionState state) {
    if (m_isDisposed)
        return;
    state.tokenWithoutKeyring = state.tokenWithoutKeyring || m_tokenWithoutKeyring;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

// With three attempts and the default delay, a cycle that keeps failing waits 3 s after the first
// failure and 3 s after the second, then gives up after the third. An update requirement or
// dispose ends it sooner.
QCoro::Task<void> ConnectionNotifier::runConnectionCycle() {
    if (m_isDisposed || m_isCycleRunning)
        co_return;
    // Set before the first co_await, so no second call can pass the check above while this cycle
    // is suspended.
    m_isCycleRunning = true;
    const ObjectGuard alive(this);

    // Read once per cycle: metadata, preferences, token.
    ClientMetadata metadata;
    std::shared_ptr<PreferencesStore> preferences;
    std::shared_ptr<AuthTokenStorage> tokenStorage;
    std::shared_ptr<ClientPolicyLoader> policyLoader;
    // A missing or blank stored token leaves this empty, and the first attempt then registers
    // instead of authenticating.
    std::optional<QString> token;
    std::exception_ptr startFailure;
    try {
        const auto metadataLoader = m_registry.read(clientMetadataLoaderProvider);
        metadata = co_await alive((*metadataLoader)());
        preferences = PlatformServices::get<PreferencesStore>(QString::fromLatin1(ServiceName::preferences));
        tokenStorage = m_registry.read(authTokenStorageProvider);
        const std::optional<QString> stored = co_await alive(tokenStorage->readToken());
        m_tokenWithoutKeyring = tokenStorage->keepsTokenWithoutKeyring();
        if (stored && !isBlank(*stored))
            token = trimmed(*stored);
        policyLoader = m_registry.read(clientPolicyLoaderProvider);
    } catch (...) {
        startFailure = failureUnlessGone();
    }

    for (int attempt = 1; !startFailure && !m_isDisposed && attempt <= maxAttempts; ++attempt) {
        publish(connectingState(attempt));
        const bool tokenSent = token.has_value();
        std::exception_ptr failure;
        try {
            const ClientPolicy policy = co_await alive((*policyLoader)(metadata));
            // Either test is enough: a policy marked supported with minimum build 120 still blocks
            // build 119.
            if (policy.status == ClientPolicyStatus::updateRequired || metadata.build < policy.minimumBuild) {
                // Blocked before any socket is opened.
                publish(updateRequiredState(metadata, policy));
                break;
            }
            const RelayIdentity identity = co_await alive(connectAndAuthorize(token, metadata));
            if (identity.authToken) {
                // The token is stored before connected is published. If the write throws, token
                // stays empty and the next attempt registers again.
                co_await alive(tokenStorage->writeToken(*identity.authToken));
                m_tokenWithoutKeyring = tokenStorage->keepsTokenWithoutKeyring();
                token = identity.authToken;
            }
            preferences->setString(userUidKey, identity.uid);
            preferences->remove(addressTokenKey);
            if (m_isDisposed)
                break;
            ConnectionState connected;
            connected.phase = ConnectionPhase::connected;
            connected.attempt = 0;
            connected.uid = identity.uid;
            connected.metadata = metadata;
            connected.policy = identity.clientPolicy;
            publish(std::move(connected));
            break; // the socket stays open
        } catch (...) {
            // C++ allows no co_await inside a handler, so the failure is kept and the clean-up
            // runs after the block.
            failure = failureUnlessGone();
        }

        co_await alive(closeConnection());
        if (m_isDisposed)
            break;
        if (const auto policy = requiredUpdateOf(failure)) {
            publish(updateRequiredState(metadata, *policy));
            break;
        }
        try {
            // A refused token costs one attempt: if the first try is refused, the second registers
            // after the usual delay. The same code in answer to a registration leaves the storage
            // alone.
            if (tokenSent && isRefusedToken(failure)) {
                // The relay no longer knows this token: forget it and register anew.
                co_await alive(tokenStorage->deleteToken());
                preferences->remove(userUidKey);
                preferences->remove(addressTokenKey);
                token.reset();
            }
        } catch (...) {
            // A token that cannot be deleted ends the cycle, through the final report instead of
            // another attempt.
            startFailure = failureUnlessGone();
            break;
        }
        const bool willRetry = attempt < maxAttempts;
        ConnectionException error(QStringLiteral("Не удалось подключиться к серверу: ") +
                                      displayTextOf(failure),
                                  attempt, maxAttempts, willRetry);
        if (!willRetry) {
            publish(failedState(ConnectionPhase::attemptsExhausted, attempt, std::move(error)));
            break;
        }
        publish(failedState(ConnectionPhase::waitingForAutomaticRetry, attempt, std::move(error)));
        co_await alive(waitBeforeRetry());
    }

    if (startFailure && !m_isDisposed) {
        // Carries the last attempt number even if no attempt was made, so it reads as a used-up
        // cycle, which retryNow can start again.
        publish(failedState(ConnectionPhase::attemptsExhausted, maxAttempts,
                            ConnectionException(QStringLiteral("Не удалось запустить подключение: ") +
                                                    displayTextOf(startFailure),
                                                maxAttempts, maxAttempts, false)));
    }
    m_isCycleRunning = false;
}

// Copies of a Completion share one result: the timer's lambda holds one, m_retryWaiter another for
// dispose, and the coroutine waits on the third.
QCoro::Task<void> ConnectionNotifier::waitBeforeRetry() {
    const ObjectGuard alive(this);
    Completion waiter;
    m_retryWaiter = waiter;
    m_retryTimer = std::make_unique<QTimer>();
    m_retryTimer->setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which is 150 ms on a 3 s delay.
    m_retryTimer->setTimerType(Qt::PreciseTimer);
    connect(m_retryTimer.get(), &QTimer::timeout, this, [waiter] { waiter.complete({}); });
    m_retryTimer->start(m_limits.retryDelay);
    co_await alive(waiter); // completed by the timer, or by dispose
    m_retryTimer.reset();
    m_retryWaiter.reset();
}

// Opens a socket, sends the first message and waits for the relay's answer, each wait with its own
// limit. Arguments come by value so that the coroutine's frame owns them across its suspensions.
// Failures are thrown to runConnectionCycle, which does the closing.
QCoro::Task<RelayIdentity> ConnectionNotifier::connectAndAuthorize(std::optional<QString> token,
                                                                   ClientMetadata metadata) {
    m_isAuthorized = false;
    m_isReconnectScheduled = false;
    const ObjectGuard alive(this);
    const Limits limits = m_limits;
    const auto connector = m_registry.read(webSocketConnectorProvider);
    const std::shared_ptr<WebSocketConnection> socket = (*connector)(relaySocketUrl());
    // A reconnect replaces the dropped socket; nothing it still emits may reach the new connection.
    for (const auto& handler : std::exchange(m_subscription, {}))
        disconnect(handler);
    m_socket = socket;

    Completion opened;
    const std::vector<QMetaObject::Connection> openHandlers{
        connect(socket.get(), &WebSocketConnection::opened, this, [opened] { opened.complete({}); }),
        connect(socket.get(), &WebSocketConnection::failed, this,
                [opened](const QString& description) { opened.fail(PlatformFailure(description)); }),
        connect(socket.get(), &WebSocketConnection::ended, this, [opened] {
            opened.fail(PlatformFailure(QStringLiteral("Соединение закрыто до открытия")));
        })};
    std::exception_ptr openFailure;
    try {
        const std::exception_ptr timeout =
            timeoutAfter(QStringLiteral("WebSocket не открылся вовремя"), limits.socketOpen);
        co_await alive(awaitWithin(opened, limits.socketOpen, timeout));
    } catch (...) {
        openFailure = failureUnlessGone();
    }
    // The opening handlers go on both paths, before the failure is rethrown; later events belong
    // to the handlers that subscribe installs.
    for (const auto& handler : openHandlers)
        disconnect(handler);
    if (openFailure)
        std::rethrow_exception(openFailure);
    // The holder may have been disposed while the socket was opening; stopping here keeps the
    // first message from being sent.
    if (m_isDisposed)
        throw HolderDisposed();

    const bool sentRegister = !token.has_value();
    OneShot<RelayIdentity> firstAnswer;
    // Handlers go in before the message is sent, so an early answer finds them in place.
    subscribe(socket.get(), firstAnswer, sentRegister);
    socket->sendText(firstRelayMessage(token, metadata));
    const std::exception_ptr late = std::make_exception_ptr(
        ConnectionException(QStringLiteral("Сервер не ответил на регистрацию или авторизацию вовремя")));
    co_return co_await awaitWithin(firstAnswer, limits.firstAnswer, late);
}

// Only an authorized connection reconnects this way; a failed handshake is retried by the cycle
// itself. Further calls return early while one restart is pending.
void ConnectionNotifier::scheduleReconnect() {
    if (!m_isAuthorized || m_isDisposed || m_isReconnectScheduled)
        return;
    m_isReconnectScheduled = true;
    restartAfterCurrentCycle();
}

// A socket can drop while its cycle is still storing the token, and runConnectionCycle would
// return at once while m_isCycleRunning is set. So this polls, every 10 ms by default, until the
// cycle ends.
QCoro::Task<void> ConnectionNotifier::restartAfterCurrentCycle() {
    const ObjectGuard alive(this);
    while (m_isCycleRunning && !m_isDisposed)
        co_await alive(delayFor(m_limits.reconnectPoll));
    if (m_isDisposed)
        co_return;
    m_isReconnectScheduled = false;
    co_await runConnectionCycle();
}

// Empties the members before its first wait, so a second call, such as one from dispose during a
// failed attempt, finds nothing left to close. Clearing m_isAuthorized first keeps the closing
// from scheduling a reconnect.
QCoro::Task<void> ConnectionNotifier::closeConnection() {
    m_isAuthorized = false;
    auto subscription = std::exchange(m_subscription, {});
    // Held until both steps are over, so a close that never finishes cannot outlive this call's bound.
    const std::shared_ptr<WebSocketConnection> socket = std::exchange(m_socket, nullptr);
    const Duration limit = m_limits.cleanupStep;
    // Both steps start now and run side by side.
    auto cancelStep = cancelSubscription(std::move(subscription));
    auto closeStep = socket ? socket->close() : cancelSubscription({});
    // Each wrapper starts its own limit now, so with the default the whole clean-up takes about 1
    // s at most, not 2.
    auto cancelled = finishCleanup(std::move(cancelStep), limit);
    auto closed = finishCleanup(std::move(closeStep), limit);
    co_await std::move(cancelled);
    co_await std::move(closed);
}

QCoro::Task<void> ConnectionNotifier::finishCleanup(QCoro::Task<void> step, Duration limit) {
    Completion done;
    // Started without being awaited: a step that hangs stays in its own coroutine while this one
    // gives up at the limit.
    settleWhenDone(std::move(step), done);
    try {
        const std::exception_ptr timeout =
            timeoutAfter(QStringLiteral("Шаг закрытия соединения не завершился вовремя"), limit);
        co_await awaitWithin(done, limit, timeout);
    } catch (...) {
        // A step that fails or hangs must not keep the rest of the clean-up waiting.
    }
}

void ConnectionNotifier::retryNow() {
    if (m_isDisposed || m_isCycleRunning || m_state.phase == ConnectionPhase::updateRequired)
        return;
    runConnectionCycle();
}

void ConnectionNotifier::dispose() {
    if (m_isDisposed)
        return;
    // Set before the waiter is completed, so the resumed cycle sees it, and publish drops anything
    // that follows.
    m_isDisposed = true;
    m_isAuthorized = false;
    m_retryTimer.reset();
    if (m_retryWaiter)
        m_retryWaiter->complete({}); // the waiting cycle sees isDisposed and stops
    closeConnection();
    m_streamsClosed = true;
}

const Provider<ConnectionNotifier> connectionProvider{
    QStringLiteral("connectionProvider"), [](ProviderRef& ref) {
        auto notifier = std::make_shared<ConnectionNotifier>(ref.registry());
        // A weak pointer keeps the disposal callback from holding the notifier alive.
        ref.onDispose([weak = std::weak_ptr(notifier)] {
            if (auto n = weak.lock())
                n->dispose();
        });
        notifier->build();
        return notifier;
    }};

const Provider<Duration> connectionRetryDelayProvider =
    durationProvider(QStringLiteral("connectionRetryDelayProvider"), std::chrono::seconds(3));
const Provider<Duration> socketOpenTimeoutProvider =
    durationProvider(QStringLiteral("socketOpenTimeoutProvider"), std::chrono::seconds(10));
const Provider<Duration> firstAnswerTimeoutProvider =
    durationProvider(QStringLiteral("firstAnswerTimeoutProvider"), std::chrono::seconds(10));
const Provider<Duration> deliveryAckTimeoutProvider =
    durationProvider(QStringLiteral("deliveryAckTimeoutProvider"), std::chrono::seconds(10));
const Provider<Duration> cleanupStepTimeoutProvider =
    durationProvider(QStringLiteral("cleanupStepTimeoutProvider"), std::chrono::seconds(1));
const Provider<Duration> reconnectPollIntervalProvider =
    durationProvider(QStringLiteral("reconnectPollIntervalProvider"), std::chrono::milliseconds(10));
