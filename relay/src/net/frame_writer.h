#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quill::relay {

/// Bytes of a JSON string holding text (valid UTF-8), quotes included, escaped as the relay's JSON library
/// writes it: \" \\ \b \f \n \r \t, other control characters as \u00xx, everything else as is.
[[nodiscard]] std::size_t jsonStringBytes(std::string_view text);
void appendJsonString(std::string& out, std::string_view text);

/// The header of one unmasked, unfragmented WebSocket text frame from the server carrying payloadBytes.
void appendTextFrameHeader(std::string& out, std::size_t payloadBytes);

/// A "relay.message" written straight into an output buffer; payload is compact JSON, copied as it is.
struct MessageFrameParts {
    std::string_view id;
    std::string_view from;
    const std::string_view* payload; // null: the send had none

    [[nodiscard]] std::size_t jsonBytes() const;
    void appendJson(std::string& out) const;
};

/// A "relay.delivered" written straight into an output buffer.
struct DeliveredFrameParts {
    std::string_view id;

    [[nodiscard]] std::size_t jsonBytes() const;
    void appendJson(std::string& out) const;
};

/// One of the relay's frames already serialised.
struct ReadyFrame {
    std::string_view json;

    [[nodiscard]] std::size_t jsonBytes() const { return json.size(); }
    void appendJson(std::string& out) const { out.append(json); }
};

} // namespace quill::relay
