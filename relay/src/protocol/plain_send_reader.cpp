/*
 * A quick path for "relay.send" messages that finds type, id, to and payload as slices of the
 * caller's text. simdjson first proves the whole text to be valid JSON, and PlainJsonScanner then
 * walks the same bytes relying on that, so the order can't be swapped. nullopt means only that the
 * text isn't plain: it covers broken JSON as well as valid messages in a form this path doesn't
 * take.
 */
#include "protocol/plain_send_reader.h"

#include "protocol/plain_json_scanner.h"
#include "protocol/text_rules.h"

#include <simdjson.h>
#include <string>
#include <vector>

namespace quill::relay {
namespace {

constexpr std::size_t maxIdLength = 128;

/// What each network thread keeps between frames: the validating parser and its padded input copy.
struct ReaderState {
    simdjson::dom::parser parser;
    std::string padded;
    // Scratch space for the scanner's search for repeated keys. Each payload object cuts it back
    // to its starting size, so no views into an old frame stay behind.
    std::vector<std::string_view> keys;
};

// One state per thread needs no lock and lets the buffers be reused from frame to frame.
ReaderState& readerState() {
    thread_local ReaderState state;
    return state;
}

/// The trimmed text of a string member without escapes, or nullopt.
std::optional<std::string_view> plainText(std::string_view raw, bool escaped) {
    // The slice holds raw bytes, and an escape would have to be decoded before the text could be
    // used.
    if (escaped) {
        return std::nullopt;
    }
    const auto text = trimmed(raw);
    return text.empty() ? std::nullopt : std::optional(text);
}

bool validJson(ReaderState& state, std::string_view text, bool padded) {
    // simdjson reads past the end of its input, so padded must be true only if at least
    // SIMDJSON_PADDING readable bytes follow the text. The last argument, false, stops the parser
    // from making its own padded copy.
    if (padded) {
        return !state.parser.parse(text.data(), text.size(), false).error();
    }
    state.padded.assign(text);
    state.padded.append(simdjson::SIMDJSON_PADDING, '\0');
    return !state.parser.parse(state.padded.data(), text.size(), false).error();
}

} // namespace

std::optional<PlainSend> readPlainSend(std::string_view text, int maxDepth, bool padded) {
    auto& state = readerState();
    // The outer object is a level itself, so a limit below 1 leaves room for nothing.
    if (maxDepth < 1 || !validJson(state, text, padded)) {
        return std::nullopt;
    }
    PlainJsonScanner scanner(text, maxDepth, state.keys);
    scanner.skipSpace();
    if (!scanner.consume('{')) {
        return std::nullopt;
    }
    // Repeated members: the last one counts, as in the full reader.
    std::optional<std::string_view> type;
    std::optional<std::string_view> id;
    std::optional<std::string_view> to;
    std::optional<std::string_view> payload;
    bool typeEscaped = false;
    bool idEscaped = false;
    bool toEscaped = false;
    scanner.skipSpace();
    bool more = !scanner.consume('}');
    while (more) {
        std::string_view key;
        bool keyEscaped = false;
        // Keys are compared as raw bytes, so one written with escapes couldn't be matched
        // reliably.
        if (!scanner.string(key, keyEscaped) || keyEscaped) {
            return std::nullopt;
        }
        scanner.skipSpace();
        if (!scanner.consume(':')) {
            return std::nullopt;
        }
        scanner.skipSpace();
        const auto readString = [&](std::optional<std::string_view>& into, bool& escaped) {
            std::string_view raw;
            if (!scanner.peek('"') || !scanner.string(raw, escaped)) {
                return false;
            }
            into = raw;
            return true;
        };
        if (key == "type" || key == "id" || key == "to") {
            // The value and its escape flag are picked by the same key, so a repeated member
            // replaces both together.
            auto& into = key == "type" ? type : key == "id" ? id : to;
            auto& escaped = key == "type" ? typeEscaped : key == "id" ? idEscaped : toEscaped;
            if (!readString(into, escaped)) {
                return std::nullopt;
            }
        } else if (key == "payload") {
            const char* begin = scanner.position();
            // The 1 stands for the outer object. With maxDepth 2 the payload may be {"a":1} but
            // not {"a":{}}. It must be compact because its bytes are taken exactly as they stand.
            if (!scanner.compactValue(1)) {
                return std::nullopt;
            }
            payload = std::string_view(begin, static_cast<std::size_t>(scanner.position() - begin));
        } else if (!scanner.looseValue(1)) {
            // Members with other names are skipped, yet a value the scanner can't pass still
            // refuses the whole text.
            return std::nullopt;
        }
        scanner.skipSpace();
        if (scanner.consume(',')) {
            scanner.skipSpace();
        } else if (scanner.consume('}')) {
            more = false;
        } else {
            return std::nullopt;
        }
    }
    scanner.skipSpace();
    if (!scanner.atEnd() || !type || !id || !to) {
        return std::nullopt;
    }
    const auto typeText = plainText(*type, typeEscaped);
    const auto idText = plainText(*id, idEscaped);
    const auto toText = plainText(*to, toEscaped);
    // An empty typeText compares unequal to "relay.send", so it needs no test of its own, while
    // idText must be tested before it is dereferenced.
    if (typeText != "relay.send" || !idText || utf16Length(*idText) > maxIdLength || !toText ||
        !isUidText(*toText)) {
        return std::nullopt;
    }
    // payload may still be empty here: a message without one isn't refused.
    return PlainSend{*idText, *toText, payload};
}

} // namespace quill::relay
