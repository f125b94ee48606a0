#pragma once

#include "base/json.h"

#include <QString>
#include <QStringView>
#include <optional>

// What one code looks like as the payload of a relay message, both ways: {"qr_code": code}.

/// The payload that carries `code`, exactly as given.
[[nodiscard]] Json relayPayloadOf(QStringView code);

/// The code a relay payload carries: its "qr_code" member when that is a text that is not blank after
/// trimming, exactly as received (untrimmed); none otherwise.
[[nodiscard]] std::optional<QString> qrCodeFromRelayPayload(const std::optional<Json>& payload);
