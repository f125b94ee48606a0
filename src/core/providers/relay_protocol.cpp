/*
 * Translates between the relay's JSON frames and typed values. Incoming frames pass through
 * decodeMessage, which accepts only a JSON object, and then one of two readers.
 * readHandshakeResponse takes the first answer and throws on anything but the reply that fits the
 * message sent; handleServerMessage takes later frames and turns failures into RelayBackendError
 * values instead. In the other direction firstRelayMessage and buildRelaySend produce compact JSON
 * text. Required text is trimmed, and blank text counts as missing.
 */
#include "relay_protocol.h"

#include "base/text.h"
#include "base/uid_validator.h"

#include <limits>

namespace {
// The pointer refers into object and is valid only while that lives unchanged. A key holding JSON
// null still gives a pointer; a missing key or a non-object gives nullptr.
const Json* member(const Json& object, const QString& key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(toStdString(key));
    return it == object.end() ? nullptr : &*it;
}

/// The trimmed text of a string member, or absent when it is missing, not a string or blank.
std::optional<QString> trimmedString(const Json& object, const QString& key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    QString text = trimmed(fromStdString(value->get_ref<const std::string&>()));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString policyString(const Json& policy, const QString& key) {
    if (auto text = trimmedString(policy, key))
        return *text;
    throw FormatFailure(QStringLiteral("Поле client_policy.") + key +
                        QStringLiteral(" отсутствует или пустое"));
}

qint64 policyBuild(const Json& policy, const QString& key) {
    const Json* value = member(policy, key);
    // Only integer tokens count: 5.0 and "5" are refused.
    if (value && value->is_number_integer()) {
        // The parser stores non-negative integers as unsigned and negative ones as signed. The
        // upper bound is checked before the cast: 9223372036854775808 is refused, where a cast
        // would turn it negative. Zero and negatives fail in either branch.
        if (value->is_number_unsigned()) {
            const auto number = value->get<std::uint64_t>();
            if (number > 0 && number <= std::uint64_t(std::numeric_limits<qint64>::max()))
                return qint64(number);
        } else if (const auto number = value->get<std::int64_t>(); number > 0) {
            return number;
        }
    }
    throw FormatFailure(QStringLiteral("Поле client_policy.") + key +
                        QStringLiteral(" должно быть положительным целым числом"));
}

ClientPolicyStatus policyStatus(const QString& text) {
    // The relay's names differ from the code's.
    static const EnumNames<ClientPolicyStatus> names{
        {ClientPolicyStatus::supported, "supported"},
        {ClientPolicyStatus::updateAvailable, "update_available"},
        {ClientPolicyStatus::updateRequired, "update_required"}};
    if (const auto status = names.valueNamed(text))
        return *status;
    throw FormatFailure(QStringLiteral("Неизвестный статус client_policy: ") + text);
}

// Only an absolute http or https URL with a host passes; strict mode also refuses text that QUrl
// would otherwise repair.
QUrl updateUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        throw FormatFailure(QStringLiteral("client_policy.update_url некорректен"));
    return url;
}

// Without a client_policy member this returns a lasting JSON null, which clientPolicyFromJson
// refuses as not being an object. Otherwise the reference points into message, which must outlive
// it.
const Json& clientPolicyMember(const Json& message) {
    static const Json absent;
    const Json* value = member(message, QStringLiteral("client_policy"));
    return value ? *value : absent;
}

/// Parses a frame's JSON from its UTF-8 bytes or, for a text frame, straight from its UTF-16 code units.
/// Nesting is bounded: copying a value recurses once per level, so a frame of a million brackets would
/// otherwise overflow the stack when its payload is passed on.
template <class Iterator> Json parseFrameJson(Iterator begin, Iterator end) {
    constexpr int maxDepth = 512;
    try {
        // Returning true keeps every parsed value; the callback is there only for its depth
        // argument. Depth 512 passes, and 513 throws at once, before the rest of the frame is
        // read.
        return Json::parse(begin, end, [](int depth, Json::parse_event_t, const Json&) {
            if (depth > maxDepth)
                throw FormatFailure(QStringLiteral("JSON вложен глубже %1 уровней").arg(maxDepth));
            return true;
        });
    } catch (const Json::exception& e) {
        throw FormatFailure(QString::fromUtf8(e.what()));
    }
}
} // namespace

UpdateRequired::UpdateRequired(ClientPolicy policy)
    : Failure(QStringLiteral("Требуется обновление приложения"))
    , m_policy(std::move(policy)) {}

// The base class is initialised before m_error, so the message is read before error is moved from.
HandshakeRejected::HandshakeRejected(RelayBackendError error)
    : Failure(error.message())
    , m_error(std::move(error)) {}

QString HandshakeRejected::displayText() const {
    return m_error.displayText();
}

Json decodeMessage(const RelayFrame& frame) {
    Json message;
    if (const auto* text = std::get_if<QString>(&frame)) {
        // The socket hands text frames over decoded; the parser encodes them back to UTF-8 as it reads.
        const auto* units = reinterpret_cast<const char16_t*>(text->utf16());
        message = parseFrameJson(units, units + text->size());
    } else if (const auto* bytes = std::get_if<QByteArray>(&frame)) {
        // Checked ahead of parsing, so broken bytes get this message and not a parser error.
        if (!QByteArrayView(*bytes).isValidUtf8())
            throw FormatFailure(QStringLiteral("Некорректная последовательность UTF-8"));
        message = parseFrameJson(bytes->cbegin(), bytes->cend());
    } else {
        throw FormatFailure(QStringLiteral("Сервер прислал неподдерживаемый ответ"));
    }
    // An array or a bare number is valid JSON but has no members for the readers to look up.
    if (!message.is_object())
        throw FormatFailure(QStringLiteral("Ответ сервера должен быть JSON-объектом"));
    return message;
}

QString requiredString(const Json& object, const QString& key) {
    if (auto text = trimmedString(object, key))
        return *text;
    throw FormatFailure(QStringLiteral("Поле ") + key + QStringLiteral(" отсутствует или пустое"));
}

// The check runs on the trimmed text, so a UID with spaces around it passes and is returned
// without them.
QString requiredUid(const Json& object, const QString& key) {
    QString text = requiredString(object, key);
    if (!isValidUid(text))
        throw FormatFailure(key + QStringLiteral(" не является корректным UUID"));
    return text;
}

Json clientMetadataToJson(const ClientMetadata& metadata) {
    Json client = Json::object();
    client["platform"] = toStdString(metadata.platform);
    client["version"] = toStdString(metadata.version);
    client["build"] = std::int64_t(metadata.build);
    return client;
}

// All seven fields must be present and usable; one bad field refuses the whole policy. The fields
// are read in order, so the error names the first bad one.
ClientPolicy clientPolicyFromJson(const Json& value) {
    if (!value.is_object())
        throw FormatFailure(QStringLiteral("client_policy должен быть JSON-объектом"));
    ClientPolicy policy;
    policy.status = policyStatus(policyString(value, QStringLiteral("status")));
    policy.updateUrl = updateUrl(policyString(value, QStringLiteral("update_url")));
    (void)policyString(value, QStringLiteral("platform")); // must be there; not compared with ours
    policy.minimumBuild = policyBuild(value, QStringLiteral("minimum_build"));
    policy.minimumVersion = policyString(value, QStringLiteral("minimum_version"));
    policy.latestBuild = policyBuild(value, QStringLiteral("latest_build"));
    policy.latestVersion = policyString(value, QStringLiteral("latest_version"));
    return policy;
}

// The id is optional, since an error need not concern a particular message; code and message text
// are required.
RelayBackendError readBackendError(const Json& message) {
    const Json* error = member(message, QStringLiteral("error"));
    if (!error || !error->is_object())
        throw FormatFailure(QStringLiteral("relay.error не содержит объект error"));
    std::optional<QString> id = trimmedString(message, QStringLiteral("id"));
    QString code = requiredString(*error, QStringLiteral("code"));
    QString text = requiredString(*error, QStringLiteral("message"));
    return RelayBackendError(std::move(id), std::move(code), std::move(text));
}

// A token means relay.authenticate, none means relay.register. connectAndAuthorize derives
// sentRegister from the same test, and readHandshakeResponse relies on the two agreeing.
QString firstRelayMessage(const std::optional<QString>& authToken, const ClientMetadata& metadata) {
    Json message = Json::object();
    if (authToken) {
        message["type"] = "relay.authenticate";
        message["auth_token"] = toStdString(*authToken);
    } else {
        message["type"] = "relay.register";
    }
    message["client"] = clientMetadataToJson(metadata);
    return compactJson(message);
}

// Checks for the two refusals first, as either can come in place of the expected answer. What
// remains must match the request: after relay.register only relay.identity is accepted, after
// relay.authenticate only relay.ready.
RelayIdentity readHandshakeResponse(const RelayFrame& frame, bool sentRegister) {
    const Json message = decodeMessage(frame);
    const QString type = requiredString(message, QStringLiteral("type"));
    if (type == QLatin1String("relay.update_required"))
        throw UpdateRequired(clientPolicyFromJson(clientPolicyMember(message)));
    if (type == QLatin1String("relay.error"))
        throw HandshakeRejected(readBackendError(message));

    const QString expected = sentRegister ? QStringLiteral("relay.identity") : QStringLiteral("relay.ready");
    if (type != expected)
        throw FormatFailure(QStringLiteral("Ожидалось сообщение ") + expected +
                            QStringLiteral(", получено ") + type);
    // The policy decides first: a build that must update learns nothing else from this answer.
    RelayIdentity identity;
    identity.clientPolicy = clientPolicyFromJson(clientPolicyMember(message));
    if (identity.clientPolicy.status == ClientPolicyStatus::updateRequired)
        throw UpdateRequired(identity.clientPolicy);
    identity.uid = requiredUid(message, QStringLiteral("uid"));
    // Only a registration brings a token; otherwise authToken stays empty and the cycle keeps the
    // one it has.
    if (sentRegister)
        identity.authToken = requiredString(message, QStringLiteral("auth_token"));
    return identity;
}

// Turns exceptions into values: a frame with broken JSON or a missing id comes back as an
// invalid_server_message error, and a well-formed frame of an unknown type as unexpected_message.
// Both lack an id, so they point to no particular send.
ServerMessage handleServerMessage(const RelayFrame& frame) {
    try {
        const Json message = decodeMessage(frame);
        const QString type = requiredString(message, QStringLiteral("type"));
        if (type == QLatin1String("relay.message")) {
            RelayMessage received;
            received.id = requiredString(message, QStringLiteral("id"));
            received.from = requiredUid(message, QStringLiteral("from"));
            // An absent payload leaves the default in place; the message is still accepted.
            if (const Json* payload = member(message, QStringLiteral("payload")))
                received.payload = *payload;
            return received;
        }
        if (type == QLatin1String("relay.delivered"))
            return RelayDelivery{requiredString(message, QStringLiteral("id"))};
        if (type == QLatin1String("relay.error"))
            return readBackendError(message);
        // Named as received, without trimming.
        const QString rawType = fromStdString(message.at("type").get_ref<const std::string&>());
        return RelayBackendError(std::nullopt, QStringLiteral("unexpected_message"),
                                 QStringLiteral("Неизвестный тип сообщения: ") + rawType);
    } catch (const std::exception& failure) {
        return RelayBackendError(std::nullopt, QStringLiteral("invalid_server_message"),
                                 displayTextOf(failure));
    }
}

namespace {
// Trims before measuring, so 128 characters with a space on each side pass. size counts UTF-16
// units, so a character outside the basic plane takes two of the 128.
QString checkedMessageId(const QString& id) {
    QString trimmedId = trimmed(id);
    if (trimmedId.isEmpty() || trimmedId.size() > 128)
        throw FormatFailure(QStringLiteral("id должен содержать от 1 до 128 символов"));
    return trimmedId;
}

// Takes an id that checkedMessageId has already trimmed and measured.
QString relaySendText(const QString& id, const Json& payload, const DeviceUid& to) {
    Json message = Json::object();
    message["type"] = "relay.send";
    message["id"] = toStdString(id);
    message["to"] = toStdString(to.text());
    message["payload"] = payload;
    return compactJson(message);
}
} // namespace

QString buildRelaySend(const QString& id, const Json& payload, const DeviceUid& to) {
    return relaySendText(checkedMessageId(id), payload, to);
}

// The id is checked before the receiver, so if both are wrong the id error is thrown. Parsing to a
// DeviceUid lets both overloads build the same text.
QString buildRelaySend(const QString& id, const Json& payload, const QString& to) {
    const QString checkedId = checkedMessageId(id);
    const std::optional<DeviceUid> receiver = DeviceUid::parse(to);
    if (!receiver)
        throw FormatFailure(QStringLiteral("UID получателя имеет неверный формат"));
    return relaySendText(checkedId, payload, *receiver);
}
