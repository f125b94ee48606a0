/*
 * Turns one client text frame into a typed request or a refusal, and builds the JSON text of the
 * relay's answers. Reading goes in stages: parse under a depth limit, require an object, read its
 * type, then pass it to the reader for that type. The first check that fails decides the answer.
 * No state is kept between calls.
 */
#include "protocol/relay_messages.h"

#include "protocol/text_rules.h"

namespace quill::relay {
namespace {

// Counted in UTF-16 units, not bytes: 64 four-byte emoji take 128 units and just fit, though they
// fill 256 bytes.
constexpr std::size_t maxIdLength = 128;

// Thrown by the depth callback. It is not a Json::exception, so the catch clauses can tell excess
// depth from malformed text.
struct TooDeep {};

// The result is a view into the string held by object, so it is good only while that member stays
// unchanged. A missing member, another JSON type and a string of white space all give nullopt.
std::optional<std::string_view> trimmedString(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    const auto text = trimmed(it->get_ref<const std::string&>());
    return text.empty() ? std::nullopt : std::optional(text);
}

ClientFrame readSend(Json& message) {
    // The id is settled first, so that a refused receiver can be answered with the id it belongs
    // to.
    const auto id = trimmedString(message, "id");
    if (!id || utf16Length(*id) > maxIdLength) {
        return RejectedFrame{"invalid_id", "id должен содержать от 1 до 128 символов", std::nullopt};
    }
    const auto to = trimmedString(message, "to");
    if (!to || !isUidText(*to)) {
        return RejectedFrame{"invalid_recipient", "Поле to не является корректным UUID", std::string(*id)};
    }
    SendRequest request{std::string(*id), std::string(*to), std::nullopt};
    // Moved out of message rather than copied. A payload of JSON null still counts as present;
    // only a missing member leaves nullopt.
    if (const auto payload = message.find("payload"); payload != message.end()) {
        request.payload = std::move(*payload);
    }
    return request;
}

ClientFrame readFirstMessage(const Json& message, bool authenticate) {
    const auto client = message.find("client");
    if (client == message.end()) {
        return RejectedFrame{"invalid_client", "client должен быть JSON-объектом", std::nullopt};
    }
    // A RequestError raised for the client object becomes a refusal with its own code and text. As
    // client is read before the token, a frame with both wrong reports the client.
    try {
        auto info = clientInfoFromJson(*client);
        if (!authenticate) {
            return RegisterRequest{std::move(info)};
        }
        const auto token = trimmedString(message, "auth_token");
        if (!token) {
            return RejectedFrame{"invalid_message", "Поле auth_token отсутствует или пустое", std::nullopt};
        }
        return AuthenticateRequest{std::string(*token), std::move(info)};
    } catch (const RequestError& e) {
        return RejectedFrame{e.code(), e.what(), std::nullopt};
    }
}

Json errorObject(std::string_view code, std::string_view message) {
    Json error;
    error["code"] = code;
    error["message"] = message;
    return error;
}

} // namespace

ClientFrame readClientFrame(std::string_view text, int maxDepth) {
    Json message;
    try {
        // The root opens at depth 0, so maxDepth containers may nest. With maxDepth 2, {"a":[1]}
        // opens at depths 0 and 1 and passes, while {"a":[[1]]} throws at depth 2, before the rest
        // is parsed.
        const Json::parser_callback_t limitDepth = [maxDepth](int depth, Json::parse_event_t event, Json&) {
            if (depth >= maxDepth &&
                (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)) {
                throw TooDeep{};
            }
            return true;
        };
        message = Json::parse(text, limitDepth);
    } catch (const Json::exception&) { // malformed, or a number beyond what a double holds (1e400)
        return RejectedFrame{"invalid_json", "Сообщение не является корректным JSON", std::nullopt};
    } catch (const TooDeep&) {
        return RejectedFrame{
            "invalid_json", "Вложенность JSON больше " + std::to_string(maxDepth) + " уровней", std::nullopt};
    }
    if (!message.is_object()) {
        return RejectedFrame{"invalid_message", "Сообщение должно быть JSON-объектом", std::nullopt};
    }
    const auto type = trimmedString(message, "type");
    if (!type) {
        return RejectedFrame{"invalid_message", "Поле type отсутствует или пустое", std::nullopt};
    }
    if (*type == "relay.send") {
        return readSend(message);
    }
    if (*type == "relay.register" || *type == "relay.authenticate") {
        return readFirstMessage(message, *type == "relay.authenticate");
    }
    // The type is known to be a string here, so get cannot throw; the answer quotes it untrimmed.
    return RejectedFrame{"unknown_type", "Неизвестный тип сообщения: " + message["type"].get<std::string>(),
                         std::nullopt};
}

std::string identityFrame(std::string_view uid, std::string_view token, const Json& policy) {
    Json message;
    message["type"] = "relay.identity";
    message["uid"] = uid;
    message["auth_token"] = token;
    message["client_policy"] = policy;
    return message.dump();
}

std::string readyFrame(std::string_view uid, const Json& policy) {
    Json message;
    message["type"] = "relay.ready";
    message["uid"] = uid;
    message["client_policy"] = policy;
    return message.dump();
}

std::string updateRequiredFrame(const Json& policy) {
    Json message;
    message["type"] = "relay.update_required";
    message["client_policy"] = policy;
    return message.dump();
}

std::string errorFrame(std::string_view code, std::string_view message,
                       const std::optional<std::string>& id) {
    Json frame;
    frame["type"] = "relay.error";
    frame["error"] = errorObject(code, message);
    // Without an id the member is left out, not written as null.
    if (id) {
        frame["id"] = *id;
    }
    return frame.dump();
}

std::string messageFrame(std::string_view id, std::string_view from, std::optional<Json> payload) {
    Json frame;
    frame["type"] = "relay.message";
    frame["id"] = id;
    frame["from"] = from;
    // Tells an absent payload, which adds no member, from a JSON null, which is written as null.
    if (payload) {
        frame["payload"] = std::move(*payload);
    }
    return frame.dump();
}

std::string deliveredFrame(std::string_view id) {
    Json frame;
    frame["type"] = "relay.delivered";
    frame["id"] = id;
    return frame.dump();
}

} // namespace quill::relay
