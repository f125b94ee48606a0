#pragma once

#include "base/clock.h"
#include "base/enum_names.h"
#include "base/json.h"

#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>
#include <optional>

/// Holds `SentCodeHistoryStatus` for QML (SentCodeHistoryStatus.Failed).
class SentCodeHistoryStatuses : public QObject {
    Q_OBJECT
    QUILLPOST_QML_ENUMERATION(SentCodeHistoryStatus)

public:
    /// Outcome of one delivery attempt, stored by name.
    enum class SentCodeHistoryStatus {
        delivered,
        failed,

        Delivered = delivered,
        Failed = failed,
    };
    Q_ENUM(SentCodeHistoryStatus)
};

using SentCodeHistoryStatus = SentCodeHistoryStatuses::SentCodeHistoryStatus;

/// The names the statuses are stored by: "delivered", "failed".
[[nodiscard]] const EnumNames<SentCodeHistoryStatus>& sentCodeHistoryStatusNames();

/// One delivery attempt of the sent-code history.
struct SentCodeHistoryEntry {
    /// The receiver, trimmed; always a valid UID.
    QString targetUid;
    /// The code as sent; never blank, never trimmed.
    QString value;
    /// When the attempt finished.
    Instant sentAt;
    SentCodeHistoryStatus status = SentCodeHistoryStatus::delivered;
    /// The failure's display text, trimmed; only for failed attempts.
    std::optional<QString> error;
    /// The id of the attempt's relay message, trimmed; none in entries stored by older versions. A failed
    /// attempt is sent again under it, so a receiver that did take it in does not output it twice.
    std::optional<QString> messageId;

    /// The entry a stored element describes, or none when the element is not a usable entry.
    [[nodiscard]] static std::optional<SentCodeHistoryEntry> fromJson(const Json& element);
    /// The stored object: "target_uid", "value", "sent_at", "status", only with an error "error", and
    /// last, only with an id, "message_id".
    [[nodiscard]] Json toJson() const;

    bool operator==(const SentCodeHistoryEntry&) const = default;
};

/// The instant in UTC as ISO 8601 with a four-digit year, milliseconds always, three more digits for the
/// microseconds only when they are not zero, and a final Z: 2026-03-01T08:15:30.123456Z,
/// 2026-03-01T08:15:30.120Z.
[[nodiscard]] QString isoUtcText(Instant instant);

/// Reads an ISO 8601 date and time: "T" or a space between them, optional seconds and fraction (digits
/// after the sixth are dropped), and "Z" or an offset for UTC; without either it is local time. None for
/// anything else, including dates and times that do not exist.
[[nodiscard]] std::optional<Instant> parseIsoDateTime(QStringView text);
