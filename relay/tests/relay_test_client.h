#pragma once

#include "relay_process.h"

#include <QWebSocket>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

/// A JSON value as text for QCOMPARE: a string as it is, anything else as compact JSON.
[[nodiscard]] QString jsonText(const Json& value);

/// The member names of an object, in order, joined by commas.
[[nodiscard]] QString memberNames(const Json& object);

/// The client object of a first message.
[[nodiscard]] Json clientObject(const std::string& platform = "linux", const std::string& version = "1.0.15",
                                Json build = 15);

/// A TLS WebSocket client of the relay (QWebSocket, verifying the relay's certificate against the test CA).
/// Frames are kept as received; helpers parse them.
class RelayTestClient {
public:
    RelayTestClient();

    /// Opens the connection and waits until it is up.
    [[nodiscard]] bool open(const RelayProcess& relay);
    void sendText(const std::string& text);
    void send(const Json& message) { sendText(message.dump()); }

    /// The next frame as received, waiting up to timeoutMs.
    [[nodiscard]] std::optional<std::string> nextText(int timeoutMs = 5000);
    /// The next frame parsed; an object whose "type" says what went wrong if none came or it is not JSON.
    [[nodiscard]] Json next(int timeoutMs = 5000);
    /// True if no frame arrives within waitMs.
    [[nodiscard]] bool staysQuiet(int waitMs);

    /// Sends "relay.register" and returns the answer.
    [[nodiscard]] Json registerDevice(const Json& client = clientObject());
    /// Sends "relay.authenticate" and returns the answer.
    [[nodiscard]] Json authenticate(const std::string& token, const Json& client = clientObject());

    [[nodiscard]] bool isConnected() const;
    /// Waits until the relay has closed the connection.
    [[nodiscard]] bool waitDisconnected(int timeoutMs = 10000);
    [[nodiscard]] int closeCode() const { return m_socket.closeCode(); }

private:
    QWebSocket m_socket;
    std::deque<std::string> m_received;
    bool m_disconnected = false;
};

/// A registered device with its own open connection.
struct ConnectedDevice {
    std::unique_ptr<RelayTestClient> client;
    std::string uid;
    std::string token;
};

/// Opens a connection and registers on it; uid empty on failure.
[[nodiscard]] ConnectedDevice connectNewDevice(const RelayProcess& relay);
