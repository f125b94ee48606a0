/*
 * Names a policy status; the capitalised enumerators share these three values, and any other value
 * gives a null string.
 */
#include "relay_values.h"

QString ClientPolicy::statusName() const {
    switch (status) {
    case ClientPolicyStatus::supported:
        return QStringLiteral("supported");
    case ClientPolicyStatus::updateAvailable:
        return QStringLiteral("updateAvailable");
    case ClientPolicyStatus::updateRequired:
        return QStringLiteral("updateRequired");
    }
    return {};
}
