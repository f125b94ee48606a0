#pragma once

#include <optional>
#include <string_view>

namespace quill::relay {

/// A "relay.send" read without building a JSON document: the trimmed id and receiver exactly as they appear
/// in the frame, and the payload's own bytes.
struct PlainSend {
    std::string_view id;
    std::string_view to;
    std::optional<std::string_view> payload;
};

/// Reads the everyday "relay.send": valid JSON within maxDepth, an id and a receiver that pass their checks,
/// no escapes in the members the relay reads, and a payload already in the compact form the relay writes
/// (no white space, integers only, the escapes it would use itself, no repeated keys). For any other frame it
/// returns nullopt and readClientFrame decides; when it returns a value, readClientFrame gives the same send
/// and messageFrame of its payload holds exactly these payload bytes. No allocation once warmed up.
/// `padded`: at least simdjson::SIMDJSON_PADDING (64) readable bytes follow text, so it is read where it lies
/// rather than copied.
[[nodiscard]] std::optional<PlainSend> readPlainSend(std::string_view text, int maxDepth,
                                                     bool padded = false);

} // namespace quill::relay
