#pragma once

#include "app/list_model.h"
#include "core/code_marks.h"
#include "sent_code_history_entry.h"

#include <QtQml/qqmlregistration.h>
#include <optional>

/// The date and time of a history row in local time: 05.03.2026 09:07:01.
[[nodiscard]] QString formatHistoryDate(Instant instant);

/// The rows of the history card, newest first, one per code value. One row is marked while its code is
/// being sent again.
class SentCodeHistoryModel : public ListModel<SentCodeHistoryEntry> {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role {
        CodeRole = Qt::UserRole + 1,
        /// The entry's `SentCodeHistoryStatus`.
        StatusRole,
        DateTextRole,
        HasErrorRole,
        ErrorTextRole,
        IsRepeatingRole,
    };

    using ListModel::ListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// Marks the rows whose `sentAt` equals `sentAt` as being sent again (none when absent).
    void setRepeatingSentAt(std::optional<Instant> sentAt);
    [[nodiscard]] const std::optional<Instant>& repeatingSentAt() const { return m_repeatingSentAt; }
    /// The row of the entry for this code value, or -1.
    [[nodiscard]] int rowOfValue(const QString& value) const;

private:
    void markRowsAt(const std::optional<Instant>& sentAt);
    std::optional<Instant> m_repeatingSentAt;
};
