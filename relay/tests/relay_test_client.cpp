#include "relay_test_client.h"

#include <QTest>

QString jsonText(const Json& value) {
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

QString memberNames(const Json& object) {
    QStringList names;
    for (const auto& item : object.items()) {
        names << QString::fromStdString(item.key());
    }
    return names.join(',');
}

Json clientObject(const std::string& platform, const std::string& version, Json build) {
    Json client;
    client["platform"] = platform;
    client["version"] = version;
    client["build"] = std::move(build);
    return client;
}

RelayTestClient::RelayTestClient() {
    m_socket.setSslConfiguration(RelayProcess::tlsConfiguration());
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                     [this](const QString& text) { m_received.push_back(text.toStdString()); });
    QObject::connect(&m_socket, &QWebSocket::binaryMessageReceived,
                     [this](const QByteArray& bytes) { m_received.push_back(bytes.toStdString()); });
    QObject::connect(&m_socket, &QWebSocket::disconnected, [this] { m_disconnected = true; });
}

bool RelayTestClient::open(const RelayProcess& relay) {
    m_disconnected = false;
    m_socket.open(relay.webSocketUrl());
    return QTest::qWaitFor([this] { return isConnected() || m_disconnected; }, 10000) && isConnected();
}

void RelayTestClient::sendText(const std::string& text) {
    m_socket.sendTextMessage(QString::fromStdString(text));
}

std::optional<std::string> RelayTestClient::nextText(int timeoutMs) {
    if (!QTest::qWaitFor([this] { return !m_received.empty(); }, timeoutMs)) {
        return std::nullopt;
    }
    auto text = std::move(m_received.front());
    m_received.pop_front();
    return text;
}

Json RelayTestClient::next(int timeoutMs) {
    const auto text = nextText(timeoutMs);
    if (!text) {
        return {{"type", "(no frame arrived)"}};
    }
    auto message = Json::parse(*text, nullptr, false);
    return message.is_object() ? message : Json{{"type", "(not a JSON object)"}, {"text", *text}};
}

bool RelayTestClient::staysQuiet(int waitMs) {
    QTest::qWait(waitMs);
    return m_received.empty();
}

Json RelayTestClient::registerDevice(const Json& client) {
    send({{"type", "relay.register"}, {"client", client}});
    return next();
}

Json RelayTestClient::authenticate(const std::string& token, const Json& client) {
    send({{"type", "relay.authenticate"}, {"auth_token", token}, {"client", client}});
    return next();
}

bool RelayTestClient::isConnected() const {
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool RelayTestClient::waitDisconnected(int timeoutMs) {
    return QTest::qWaitFor([this] { return m_disconnected; }, timeoutMs);
}

ConnectedDevice connectNewDevice(const RelayProcess& relay) {
    ConnectedDevice device{std::make_unique<RelayTestClient>(), {}, {}};
    if (!device.client->open(relay)) {
        return device;
    }
    const auto identity = device.client->registerDevice();
    if (identity.is_object() && identity.value("type", "") == "relay.identity") {
        device.uid = identity.value("uid", "");
        device.token = identity.value("auth_token", "");
    }
    return device;
}
