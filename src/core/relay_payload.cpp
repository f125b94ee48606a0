#include "relay_payload.h"

#include "base/text.h"

namespace {
constexpr const char* codeMember = "qr_code";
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
    const std::string& utf8 = member->get_ref<const std::string&>();
    QString code = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    if (isBlank(code))
        return std::nullopt;
    return code;
}
