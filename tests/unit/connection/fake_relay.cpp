/*
 * Runs a TLS WebSocket server on a free local port and hands each decoded text message to a
 * replaceable answer function. A connection is counted and its path noted on arrival; each message
 * is added to received before it is answered, so a script can already see it there. Everything
 * happens in the event loop, so a test must keep that running while it waits.
 */
#include "fake_relay.h"

#include <QHostAddress>

Json policyObject(const QString& status, qint64 minimumBuild) {
    Json policy = Json::object();
    policy["status"] = toStdString(status);
    policy["update_url"] = "https://example.com/update";
    policy["platform"] = "linux";
    policy["minimum_build"] = minimumBuild;
    policy["minimum_version"] = "1.0.0";
    policy["latest_build"] = 9;
    policy["latest_version"] = "1.9.0";
    return policy;
}

FakeRelay::FakeRelay(const QSslConfiguration& configuration)
    : policy(policyObject())
    , m_server(QStringLiteral("fake relay"), QWebSocketServer::SecureMode) {
    m_server.setSslConfiguration(configuration);
    answer = [this](QWebSocket* socket, const Json& message) { answerNormally(socket, message); };
    connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
        // One signal may cover several waiting connections, so the queue is emptied.
        while (QWebSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            ++connectionCount;
            requestedPaths << socket->requestUrl().path();
            m_sockets << socket;
            connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
                received << text;
                // The function is looked up for each message, so replacing answer also affects
                // connections already open.
                answer(socket, Json::parse(toStdString(text)));
            });
            // Deletion clears the matching QPointer in m_sockets, which is why the functions below
            // test for null.
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // No port is given, so the system picks one; url() depends on this having run.
    m_server.listen(QHostAddress::LocalHost);
}

FakeRelay::~FakeRelay() {
    m_server.close();
}

QUrl FakeRelay::url(const QString& path) const {
    return QUrl(QStringLiteral("wss://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

int FakeRelay::openSocketCount() const {
    int count = 0;
    for (const auto& socket : m_sockets)
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++count;
    return count;
}

// Searches from the newest back, so if the newest has closed, an older connection that is still
// open is returned.
QWebSocket* FakeRelay::latestSocket() const {
    for (auto it = m_sockets.rbegin(); it != m_sockets.rend(); ++it)
        if (*it && (*it)->state() == QAbstractSocket::ConnectedState)
            return *it;
    return nullptr;
}

void FakeRelay::sendText(QWebSocket* socket, const Json& message) {
    socket->sendTextMessage(compactJson(message));
}

// Registration does not add issuedToken to knownTokens; a test that authenticates with it later
// must add it, or gets "authentication_failed". A missing token is looked up as an empty string.
void FakeRelay::answerNormally(QWebSocket* socket, const Json& message) {
    const std::string type = message.value("type", "");
    Json reply = Json::object();
    if (type == "relay.register") {
        reply["type"] = "relay.identity";
        reply["uid"] = uid;
        reply["auth_token"] = issuedToken;
        reply["client_policy"] = policy;
    } else if (type == "relay.authenticate") {
        if (knownTokens.contains(fromStdString(message.value("auth_token", "")))) {
            reply["type"] = "relay.ready";
            reply["uid"] = uid;
            reply["client_policy"] = policy;
        } else {
            reply["type"] = "relay.error";
            reply["error"] = {{"code", "authentication_failed"}, {"message", "unknown token"}};
        }
    } else {
        return; // sends are acknowledged by the tests themselves
    }
    sendText(socket, reply);
}
