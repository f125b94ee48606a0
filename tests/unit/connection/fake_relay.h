#pragma once

#include "base/json.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>

/// An in-process relay over TLS for connection tests. By default it registers new installations,
/// accepts known tokens and refuses others with "authentication_failed"; tests replace `answer` to script
/// other behaviour.
class FakeRelay : public QObject {
    Q_OBJECT
public:
    static constexpr auto uid = "3F2A9C4E-1b7d-4e8f-9a6b-0c5d2e7f8a91";
    static constexpr auto issuedToken = "token-1";

    /// Given the socket and the decoded message, answers it (or not).
    using Answer = std::function<void(QWebSocket* socket, const Json& message)>;

    explicit FakeRelay(const QSslConfiguration& configuration);
    ~FakeRelay() override;

    /// The address to connect to: wss://127.0.0.1:<port> + path.
    [[nodiscard]] QUrl url(const QString& path) const;

    /// Every text message received, in order, over all connections.
    QStringList received;
    /// Paths the connections asked for.
    QStringList requestedPaths;
    int connectionCount = 0;
    /// Tokens the relay accepts in "relay.authenticate".
    QStringList knownTokens;
    Answer answer;
    /// Policy object sent in identity and ready answers.
    Json policy;

    [[nodiscard]] int openSocketCount() const;
    /// The most recent connection, if still open.
    [[nodiscard]] QWebSocket* latestSocket() const;
    void sendText(QWebSocket* socket, const Json& message);
    /// The default behaviour, for scripts that change only some answers.
    void answerNormally(QWebSocket* socket, const Json& message);

private:
    QWebSocketServer m_server;
    QList<QPointer<QWebSocket>> m_sockets;
};

/// A client policy object with the given status and minimum build.
Json policyObject(const QString& status = QStringLiteral("supported"), qint64 minimumBuild = 1);
