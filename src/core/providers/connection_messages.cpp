/*
 * Turns socket frames into a handshake result or into typed events, and sends messages that may
 * wait for an acknowledgement. The first frame settles the handshake answer; frames after that are
 * parsed and broadcast from the event loop. A waiting send listens to those same broadcasts and
 * picks out the event with its own id, so it depends on the streams staying open. The loss of a
 * socket after the handshake leads to a reconnect, unless the server closed it because another
 * connection took its place.
 */
#include "connection_provider.h"

#include "web_socket_connection.h"

#include "base/object_guard.h"
#include <QMetaMethod>

// The connection's messages: the handlers on the socket's frames, the three event streams and the two
// send operations.

void ConnectionNotifier::subscribe(WebSocketConnection* socket, OneShot<RelayIdentity> firstAnswer,
                                   bool sentRegister) {
    // The handlers hold copies of one shared answer, which tells them whether the handshake is
    // still pending. The connections are kept so that they can be cut later.
    m_subscription = {connect(socket, &WebSocketConnection::textReceived, this,
                              [this, firstAnswer, sentRegister](const QString& text) {
                                  handleFrame(RelayFrame(text), firstAnswer, sentRegister);
                              }),
                      connect(socket, &WebSocketConnection::binaryReceived, this,
                              [this, firstAnswer, sentRegister](const QByteArray& bytes) {
                                  handleFrame(RelayFrame(bytes), firstAnswer, sentRegister);
                              }),
                      connect(socket, &WebSocketConnection::failed, this,
                              [this, socket, firstAnswer](const QString& description) {
                                  // While the handshake is pending the failure goes to whoever
                                  // awaits the answer. Once the answer is settled, fail returns
                                  // false and the socket counts as lost.
                                  if (!firstAnswer.fail(PlatformFailure(description)))
                                      connectionLost(socket);
                              }),
                      connect(socket, &WebSocketConnection::ended, this, [this, socket, firstAnswer] {
                          if (!firstAnswer.fail(ConnectionException(
                                  QStringLiteral("Сервер закрыл соединение до авторизации"))))
                              connectionLost(socket);
                      })};
}

void ConnectionNotifier::connectionLost(const WebSocketConnection* socket) {
    if (socket->closeCode() != replacedCloseCode) {
        scheduleReconnect();
        return;
    }
    // A replacement before authorization or after disposal changes no state and starts no
    // reconnect.
    if (!m_isAuthorized || m_isDisposed)
        return;
    // Reconnecting here would replace the newer connection in turn, and the two would take turns for as
    // long as both run; this one waits for the user instead.
    closeConnection();
    ConnectionState elsewhere;
    elsewhere.phase = ConnectionPhase::connectedElsewhere;
    elsewhere.attempt = 0;
    publish(std::move(elsewhere));
}

void ConnectionNotifier::handleFrame(const RelayFrame& frame, const OneShot<RelayIdentity>& firstAnswer,
                                     bool sentRegister) {
    if (!firstAnswer.isSettled()) {
        try {
            RelayIdentity identity = readHandshakeResponse(frame, sentRegister);
            // Set before the answer completes, so code that the completion resumes already finds
            // the flag set.
            m_isAuthorized = true;
            firstAnswer.complete(std::move(identity));
        } catch (...) {
            // A frame that is no valid handshake response also settles the answer, as a failure,
            // so the next frame takes the path below.
            firstAnswer.fail(std::current_exception());
        }
        return;
    }
    // The last branch takes whatever the first two do not. A further alternative in ServerMessage
    // needs its own branch, or std::get would throw there.
    ServerMessage message = handleServerMessage(frame);
    if (auto* received = std::get_if<RelayMessage>(&message))
        broadcast(&ConnectionNotifier::messageReceived, std::move(*received));
    else if (auto* delivery = std::get_if<RelayDelivery>(&message))
        broadcast(&ConnectionNotifier::deliveryReceived, std::move(*delivery));
    else
        broadcast(&ConnectionNotifier::backendErrorReceived, std::get<RelayBackendError>(std::move(message)));
}

// Queues the event instead of emitting it at once, so listeners run after the socket's handler has
// returned, in the order the events were queued. Qt drops the queued call if the notifier is
// destroyed first.
template <class Event>
void ConnectionNotifier::broadcast(void (ConnectionNotifier::*signal)(const Event&), Event event) {
    if (m_streamsClosed)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, signal, event = std::move(event)] {
            // Checked again because the streams may close between queueing and delivery.
            if (!m_streamsClosed)
                Q_EMIT(this->*signal)(event);
        },
        Qt::QueuedConnection);
}

template <class Receiver>
void ConnectionNotifier::send(const QString& id, const Json& payload, const Receiver& to) {
    // An open socket is not enough: the handshake must have succeeded and the published phase must
    // be connected. Nothing is queued for later; the caller gets the exception.
    if (!m_isAuthorized || !m_socket || m_state.phase != ConnectionPhase::connected)
        throw ConnectionException(QStringLiteral("WebSocket сейчас не авторизован"));
    m_socket->sendText(buildRelaySend(id, payload, to));
}

void ConnectionNotifier::sendRelayMessage(QString id, Json payload, DeviceUid to) {
    send(id, payload, to);
}

void ConnectionNotifier::sendRelayMessage(QString id, Json payload, QString to) {
    send(id, payload, to);
}

// Unlike sendRelayMessage, which throws straight from the call, this reports a missing
// authorization through the returned task.
QCoro::Task<RelayDelivery> ConnectionNotifier::sendRelayMessageAndWait(QString id, Json payload,
                                                                       DeviceUid to) {
    return sendAndWait(std::move(id), std::move(payload), std::move(to));
}

QCoro::Task<RelayDelivery> ConnectionNotifier::sendRelayMessageAndWait(QString id, Json payload, QString to) {
    return sendAndWait(std::move(id), std::move(payload), std::move(to));
}

// Subscribes, sends, then waits for the first matching delivery or error, or for the time limit.
// The arguments are taken by value because they must outlive the suspension.
template <class Receiver>
QCoro::Task<RelayDelivery> ConnectionNotifier::sendAndWait(QString id, Json payload, Receiver to) {
    const ObjectGuard alive(this);
    OneShot<RelayDelivery> result;
    // Connected before sending so that no answer can slip past. With id "m1" pending, a delivery
    // for "m2" is ignored.
    const QMetaObject::Connection deliveries = connect(this, &ConnectionNotifier::deliveryReceived, this,
                                                       [result, id](const RelayDelivery& delivery) {
                                                           if (delivery.id == id)
                                                               result.complete(delivery);
                                                       });
    const QMetaObject::Connection errors = connect(this, &ConnectionNotifier::backendErrorReceived, this,
                                                   [result, id](const RelayBackendError& error) {
                                                       // An error without an id cannot be assigned to a
                                                       // message, so it does not end the wait.
                                                       if (error.id() && *error.id() == id)
                                                           result.fail(error);
                                                   });
    try {
        send(id, payload, to);
    } catch (...) {
        // The handlers are bound to the notifier, not to this call, so they would stay connected
        // after the exception.
        disconnect(deliveries);
        disconnect(errors);
        throw;
    }
    const Duration limit = m_limits.acknowledgement;
    const std::exception_ptr late = std::make_exception_ptr(ConnectionException(
        QStringLiteral("Сервер не подтвердил доставку сообщения ") + id + QStringLiteral(" вовремя")));
    std::optional<RelayDelivery> delivery;
    std::exception_ptr failure;
    try {
        delivery = co_await awaitWithin(result, limit, late);
    } catch (...) {
        failure = std::current_exception();
    }
    // The notifier may have been destroyed during the wait. Its connections went with it then, and
    // no member may be touched.
    if (alive) {
        disconnect(deliveries);
        disconnect(errors);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*delivery);
}

namespace {
template <class Signal> QByteArray signalCode(Signal signal) {
    // receivers() takes the signal the way SIGNAL() writes it.
    return QByteArray::number(QSIGNAL_CODE) + QMetaMethod::fromSignal(signal).methodSignature();
}
} // namespace

int ConnectionNotifier::deliveryListenerCount() const {
    // Each pending sendAndWait adds one receiver to this count until its wait ends.
    return receivers(signalCode(&ConnectionNotifier::deliveryReceived).constData());
}

int ConnectionNotifier::backendErrorListenerCount() const {
    return receivers(signalCode(&ConnectionNotifier::backendErrorReceived).constData());
}
