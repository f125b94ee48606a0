#pragma once

#include "base/enum_names.h"
#include "base/failure.h"
#include "core/relay_values.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

/// Holds `ConnectionPhase` for QML (ConnectionPhase.Connected).
class ConnectionPhases : public QObject {
    Q_OBJECT
    QUILLPOST_QML_ENUMERATION(ConnectionPhase)

public:
    /// Where the relay connection stands. Never persisted or compared by order.
    enum class ConnectionPhase {
        connecting,
        waitingForAutomaticRetry,
        attemptsExhausted,
        updateRequired,
        connected,
        /// A newer connection of this installation (another window or computer) took its place at the
        /// relay; nothing reconnects until the user takes over.
        connectedElsewhere,

        Connecting = connecting,
        WaitingForAutomaticRetry = waitingForAutomaticRetry,
        AttemptsExhausted = attemptsExhausted,
        UpdateRequired = updateRequired,
        Connected = connected,
        ConnectedElsewhere = connectedElsewhere,
    };
    Q_ENUM(ConnectionPhase)
};

using ConnectionPhase = ConnectionPhases::ConnectionPhase;

/// Immutable snapshot of the relay connection, published whole on every change.
struct ConnectionState {
    ConnectionPhase phase = ConnectionPhase::connecting;
    qint64 attempt = 1;
    std::optional<QString> uid;
    std::shared_ptr<const ConnectionException> error;
    std::optional<ClientMetadata> metadata;
    std::optional<ClientPolicy> policy;
    /// The token is kept in the owner-only file because the system's keyring cannot be used.
    bool tokenWithoutKeyring = false;

    /// The first snapshot: connecting, attempt 1, nothing else.
    [[nodiscard]] static ConnectionState initial() { return {}; }
};
