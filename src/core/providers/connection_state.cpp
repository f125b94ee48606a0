/*
 * Gives the text name of a connection phase through a switch; each listed name is spelled exactly
 * like its enumerator, and the text does not depend on the enumerators' numeric values.
 */
#include "connection_state.h"

QString ConnectionState::nameOf(ConnectionPhase phase) {
    switch (phase) {
    case ConnectionPhase::connecting:
        return QStringLiteral("connecting");
    case ConnectionPhase::waitingForAutomaticRetry:
        return QStringLiteral("waitingForAutomaticRetry");
    case ConnectionPhase::attemptsExhausted:
        return QStringLiteral("attemptsExhausted");
    case ConnectionPhase::updateRequired:
        return QStringLiteral("updateRequired");
    case ConnectionPhase::connected:
        return QStringLiteral("connected");
    }
    return {};
}
