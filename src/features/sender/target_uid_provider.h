#pragma once

#include "base/registry.h"

#include <QObject>
#include <QString>
#include <optional>

/// The receiver codes go to: absent when the application starts, set by the target screen. Held in memory
/// only, for the whole run.
class TargetUidNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] const std::optional<QString>& state() const { return m_state; }
    /// Replaces the selection with the trimmed text. The caller validates first.
    void select(const QString& uid);

Q_SIGNALS:
    void stateChanged();

private:
    std::optional<QString> m_state;
};

/// The selected receiver, kept for the whole run.
extern const Provider<TargetUidNotifier> targetUidProvider;
