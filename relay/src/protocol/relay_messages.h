#pragma once

#include "protocol/client_info.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quill::relay {

/// "relay.register": a new installation asks for a UID and a token.
struct RegisterRequest {
    ClientInfo client;
};

/// "relay.authenticate": a known installation presents its token.
struct AuthenticateRequest {
    std::string token;
    ClientInfo client;
};

/// "relay.send": a payload for another installation. The id and the receiver are trimmed and checked.
struct SendRequest {
    std::string id;
    std::string to;
    std::optional<Json> payload;
};

/// A frame the relay refuses, with the answer to give; id is set when the refused frame had a usable one.
struct RejectedFrame {
    std::string code;
    std::string message;
    std::optional<std::string> id;
};

using ClientFrame = std::variant<RegisterRequest, AuthenticateRequest, SendRequest, RejectedFrame>;

/// Reads one frame from a client. Bad input gives a RejectedFrame, never an exception. maxDepth bounds the
/// nesting of the JSON, so forwarding a payload can never recurse deeply.
[[nodiscard]] ClientFrame readClientFrame(std::string_view text, int maxDepth);

// The relay's own messages, as compact JSON with members in protocol order.
[[nodiscard]] std::string identityFrame(std::string_view uid, std::string_view token, const Json& policy);
[[nodiscard]] std::string readyFrame(std::string_view uid, const Json& policy);
[[nodiscard]] std::string updateRequiredFrame(const Json& policy);
[[nodiscard]] std::string errorFrame(std::string_view code, std::string_view message,
                                     const std::optional<std::string>& id = std::nullopt);
[[nodiscard]] std::string messageFrame(std::string_view id, std::string_view from,
                                       std::optional<Json> payload);
[[nodiscard]] std::string deliveredFrame(std::string_view id);

} // namespace quill::relay
