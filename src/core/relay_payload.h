#pragma once

#include "base/json.h"

#include <QString>
#include <QStringView>
#include <optional>

// What the payloads of relay messages look like, both ways: a code is {"qr_code": code}; a receiver's
// answer that it refused a code is {"refused_message_id": <the refused message's id>, "reason": ...}.

/// The payload that carries `code`, exactly as given.
[[nodiscard]] Json relayPayloadOf(QStringView code);

/// The code a relay payload carries: its "qr_code" member when that is a text that is not blank after
/// trimming, exactly as received (untrimmed); none otherwise.
[[nodiscard]] std::optional<QString> qrCodeFromRelayPayload(const std::optional<Json>& payload);

/// The relay's limit for a message id, in UTF-16 code units after trimming.
inline constexpr int maxMessageIdLength = 128;

/// A message id as the relay takes it: 1 to 128 characters after trimming, given back trimmed; none
/// otherwise.
[[nodiscard]] std::optional<QString> usableMessageId(QStringView text);

/// The reason a receiver names when it refuses a code from a sender it does not allow.
inline constexpr const char* senderNotAllowedReason = "sender_not_allowed";

/// A receiver's answer that it refused the message `refusedMessageId` from a sender it does not allow:
/// {"refused_message_id": id, "reason": "sender_not_allowed"}.
[[nodiscard]] Json refusalPayloadOf(QStringView refusedMessageId);

/// True for a payload object that holds "refused_message_id", well formed or not: an answer about a code,
/// never a code itself.
[[nodiscard]] bool isRefusalPayload(const std::optional<Json>& payload);

/// The refused message's id of a well-formed refusal (extra members are fine), trimmed; none when the
/// payload is no refusal or its id is not a text of 1 to 128 characters after trimming.
[[nodiscard]] std::optional<QString> refusedMessageIdFromPayload(const std::optional<Json>& payload);
