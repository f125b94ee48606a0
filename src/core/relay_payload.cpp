/*
 * Builds and reads the JSON payloads for codes and refusals. The builders convert UTF-16 text to
 * UTF-8 without checking it, while the readers test each member's presence and type and return
 * none for a wrong shape. Both directions share the member names, so renaming one stops this build
 * understanding installations that use the old name.
 */
#include "relay_payload.h"

#include "base/text.h"

namespace {
constexpr const char* codeMember = "qr_code";
constexpr const char* refusedIdMember = "refused_message_id";
constexpr const char* reasonMember = "reason";

// Callers check is_string() first, because get_ref throws for another type.
QString textOf(const Json& member) {
    const std::string& utf8 = member.get_ref<const std::string&>();
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}
} // namespace

Json relayPayloadOf(QStringView code) {
    Json payload = Json::object();
    payload[codeMember] = code.toUtf8().toStdString();
    return payload;
}

std::optional<QString> qrCodeFromRelayPayload(const std::optional<Json>& payload) {
    if (!payload || !payload->is_object())
        return std::nullopt;
    const auto member = payload->find(codeMember);
    if (member == payload->end() || !member->is_string())
        return std::nullopt;
    QString code = textOf(*member);
    if (isBlank(code))
        return std::nullopt;
    return code;
}

std::optional<QString> usableMessageId(QStringView text) {
    QString id = trimmed(text);
    // The length is taken after trimming: 128 characters between two spaces pass, 129 do not.
    if (id.isEmpty() || id.size() > maxMessageIdLength)
        return std::nullopt;
    return id;
}

Json refusalPayloadOf(QStringView refusedMessageId) {
    Json payload = Json::object();
    payload[refusedIdMember] = refusedMessageId.toUtf8().toStdString();
    payload[reasonMember] = senderNotAllowedReason;
    return payload;
}

bool isRefusalPayload(const std::optional<Json>& payload) {
    return payload && payload->is_object() && payload->contains(refusedIdMember);
}

std::optional<QString> refusedMessageIdFromPayload(const std::optional<Json>& payload) {
    if (!isRefusalPayload(payload))
        return std::nullopt;
    // at() finds the member here, since isRefusalPayload has already checked for it.
    const Json& member = payload->at(refusedIdMember);
    if (!member.is_string())
        return std::nullopt;
    return usableMessageId(textOf(member));
}
