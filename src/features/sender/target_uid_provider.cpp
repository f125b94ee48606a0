/*
 * Stores the chosen receiver UID, trimmed, and signals on every select, even for an unchanged
 * value.
 */
#include "target_uid_provider.h"

#include "base/text.h"

void TargetUidNotifier::select(const QString& uid) {
    m_state = trimmed(uid);
    Q_EMIT stateChanged();
}

const Provider<TargetUidNotifier> targetUidProvider{
    QStringLiteral("targetUidProvider"), [](ProviderRef&) { return std::make_shared<TargetUidNotifier>(); }};
