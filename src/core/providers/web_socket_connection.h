#pragma once

#include "base/registry.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QWebSocket>
#include <functional>
#include <memory>

/// One WebSocket connection as the relay connection uses it. It starts opening when it is made; its
/// events come from the event loop, never from inside the call that made it.
class WebSocketConnection : public QObject {
    Q_OBJECT
public:
    ~WebSocketConnection() override;

    [[nodiscard]] virtual bool isOpen() const = 0;
    /// The code of the closing handshake; 1000 (normal) before one or without one.
    [[nodiscard]] virtual int closeCode() const = 0;
    /// Sends one text frame; ignored unless open.
    virtual void sendText(const QString& text) = 0;
    /// Closes the connection; finishes when it is closed (possibly never, so callers bound the wait).
    virtual QCoro::Task<void> close() = 0;

Q_SIGNALS:
    void opened();
    void textReceived(const QString& text);
    void binaryReceived(const QByteArray& bytes);
    /// A failure of the connection, with the platform's description.
    void failed(const QString& description);
    /// The connection ended (end of stream).
    void ended();
};

/// WebSocketConnection over QWebSocket, with TLS verification always on and no subprotocol.
class QtWebSocketConnection : public WebSocketConnection {
    Q_OBJECT
public:
    /// The largest message (and frame) accepted from the relay: 1 MiB; a larger one closes the socket
    /// with a failure that says so.
    static constexpr qint64 maxIncomingMessageBytes = 1024 * 1024;

    /// Opens `url` with the given TLS configuration (by default the process's, which holds the system CAs
    /// plus any CA the build was told to trust).
    static std::shared_ptr<WebSocketConnection>
    open(const QUrl& url, const QSslConfiguration& configuration = QSslConfiguration::defaultConfiguration());
    ~QtWebSocketConnection() override;

    [[nodiscard]] bool isOpen() const override;
    [[nodiscard]] int closeCode() const override;
    void sendText(const QString& text) override;
    QCoro::Task<void> close() override;

private:
    QtWebSocketConnection();
    QWebSocket m_socket;
};

/// Makes the connection for a URL.
using WebSocketConnector = std::function<std::shared_ptr<WebSocketConnection>(QUrl)>;

/// Every relay socket is opened through this; tests replace it.
extern const Provider<WebSocketConnector> webSocketConnectorProvider;
