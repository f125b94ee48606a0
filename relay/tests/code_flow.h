#pragma once

#include "relay_test_client.h"

#include <set>
#include <string>

/// A code as the app sends it, with a GS separator.
inline const std::string qrPayload = R"({"qr_code":"0104600439931256215Nq\u001d93abcd"})";

[[nodiscard]] inline Json sendMessage(const std::string& id, const std::string& to, const Json& payload) {
    return {{"type", "relay.send"}, {"id", id}, {"to", to}, {"payload", payload}};
}

/// A second connection of a registered device on this relay, authenticated; null on failure.
[[nodiscard]] inline std::unique_ptr<RelayTestClient> reconnect(const RelayProcess& relay,
                                                                const ConnectedDevice& device) {
    auto client = std::make_unique<RelayTestClient>();
    if (!client->open(relay) || client->authenticate(device.token).value("type", "") != "relay.ready") {
        return nullptr;
    }
    return client;
}

/// What one sender sent to one receiver while nodes came and went, and what became of it.
struct Flow {
    ConnectedDevice sender;
    ConnectedDevice receiver;
    int next = 0;
    std::set<std::string> sent;
    std::set<std::string> acknowledged;
    std::set<std::string> refused;
    std::multiset<std::string> received; // a code received twice counts twice

    /// Takes in every frame both ends have received so far.
    void collect() {
        while (const auto text = sender.client->nextText(0)) {
            const auto frame = Json::parse(*text, nullptr, false);
            const auto id = frame.value("id", "");
            if (frame.value("type", "") == "relay.delivered") {
                acknowledged.insert(id);
            } else if (frame.value("type", "") == "relay.error") {
                refused.insert(id);
            }
        }
        while (const auto text = receiver.client->nextText(0)) {
            const auto frame = Json::parse(*text, nullptr, false);
            if (frame.value("type", "") == "relay.message") {
                received.insert(frame.value("id", ""));
            }
        }
    }

    void sendOne() {
        const auto id = "f-" + std::to_string(next++);
        sender.client->send(sendMessage(id, receiver.uid, Json::parse(qrPayload)));
        sent.insert(id);
    }
};
