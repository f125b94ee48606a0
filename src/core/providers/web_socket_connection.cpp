#include "web_socket_connection.h"

#include "base/one_shot.h"

#include <QNetworkRequest>
#include <QPointer>

WebSocketConnection::~WebSocketConnection() = default;

QtWebSocketConnection::QtWebSocketConnection() {
    // Larger messages close the socket (1009) rather than fill this program's memory.
    m_socket.setMaxAllowedIncomingMessageSize(maxIncomingMessageBytes);
    m_socket.setMaxAllowedIncomingFrameSize(maxIncomingMessageBytes);
    connect(&m_socket, &QWebSocket::connected, this, &WebSocketConnection::opened);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &WebSocketConnection::textReceived);
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this, &WebSocketConnection::binaryReceived);
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this] { Q_EMIT failed(m_socket.errorString()); });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] {
        if (m_socket.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            Q_EMIT failed(QStringLiteral("Сервер прислал сообщение больше 1 МиБ, соединение закрыто"));
        Q_EMIT ended();
    });
}

std::shared_ptr<WebSocketConnection> QtWebSocketConnection::open(const QUrl& url,
                                                                 const QSslConfiguration& configuration) {
    // Deleted from the event loop: the last owner may let go inside one of the socket's own signals.
    std::shared_ptr<QtWebSocketConnection> connection(new QtWebSocketConnection,
                                                      [](QtWebSocketConnection* c) { c->deleteLater(); });
    connection->m_socket.setSslConfiguration(configuration);
    QNetworkRequest request(url);
    // Opening waits for the event loop, so even an immediate failure reaches handlers connected now.
    QMetaObject::invokeMethod(
        connection.get(), [socket = &connection->m_socket, request] { socket->open(request); },
        Qt::QueuedConnection);
    return connection;
}

QtWebSocketConnection::~QtWebSocketConnection() {
    // The socket may still report its end while it is destroyed; nobody should hear from a half-gone object.
    disconnect(&m_socket, nullptr, nullptr, nullptr);
}

bool QtWebSocketConnection::isOpen() const {
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

int QtWebSocketConnection::closeCode() const {
    return m_socket.closeCode();
}

void QtWebSocketConnection::sendText(const QString& text) {
    if (isOpen())
        m_socket.sendTextMessage(text);
}

QCoro::Task<void> QtWebSocketConnection::close() {
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        co_return;
    Completion closed;
    connect(&m_socket, &QWebSocket::disconnected, this, [closed] { closed.complete({}); });
    connect(this, &QObject::destroyed, [closed] { closed.complete({}); });
    m_socket.close();
    co_await closed; // `this` may be gone now: touch nothing
}

const Provider<WebSocketConnector> webSocketConnectorProvider{
    QStringLiteral("webSocketConnectorProvider"), [](ProviderRef&) {
        return std::make_shared<WebSocketConnector>(
            [](QUrl url) { return QtWebSocketConnection::open(url); });
    }};
