#pragma once

#include "base/failure.h"
#include "core/relay_values.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

/// Holds `ConnectionPhase` for QML (as ConnectionPhase.Connected); a class rather than a namespace, because
/// Qt 6.4's compiled QML finds the enumerations of registered classes only.
class ConnectionPhases : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ConnectionPhase)
    QML_UNCREATABLE("An enumeration only")

public:
    /// Where the relay connection stands. Never persisted or compared by order. The capitalised keys name the
    /// same values for QML, which looks enumeration keys up only by names that begin with a capital.
    enum class ConnectionPhase {
        connecting,
        waitingForAutomaticRetry,
        attemptsExhausted,
        updateRequired,
        connected,

        Connecting = connecting,
        WaitingForAutomaticRetry = waitingForAutomaticRetry,
        AttemptsExhausted = attemptsExhausted,
        UpdateRequired = updateRequired,
        Connected = connected,
    };
    Q_ENUM(ConnectionPhase)
};

using ConnectionPhase = ConnectionPhases::ConnectionPhase;

/// Immutable snapshot of the relay connection, published whole on every change.
class ConnectionState {
    Q_GADGET
    QML_VALUE_TYPE(connectionState)
    // An int for QML: Qt 6.4's compiled bindings fail on an enumeration-typed property of a value type.
    Q_PROPERTY(int phase READ phaseValue CONSTANT)
    Q_PROPERTY(qint64 attempt READ attemptValue CONSTANT)
    Q_PROPERTY(bool hasUid READ hasUid CONSTANT)
    Q_PROPERTY(QString uid READ uidText CONSTANT)
    Q_PROPERTY(bool hasError READ hasError CONSTANT)
    Q_PROPERTY(QString errorMessage READ errorMessage CONSTANT)
    Q_PROPERTY(int errorAttempt READ errorAttempt CONSTANT)
    Q_PROPERTY(int errorMaxAttempts READ errorMaxAttempts CONSTANT)
    Q_PROPERTY(bool hasMetadata READ hasMetadata CONSTANT)
    Q_PROPERTY(ClientMetadata metadata READ metadataValue CONSTANT)
    Q_PROPERTY(bool hasPolicy READ hasPolicy CONSTANT)
    Q_PROPERTY(ClientPolicy policy READ policyValue CONSTANT)
    Q_PROPERTY(bool tokenWithoutKeyring MEMBER tokenWithoutKeyring CONSTANT)
public:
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

    [[nodiscard]] int phaseValue() const { return static_cast<int>(phase); }
    [[nodiscard]] qint64 attemptValue() const { return attempt; }
    [[nodiscard]] bool hasUid() const { return uid.has_value(); }
    [[nodiscard]] QString uidText() const { return uid.value_or(QString()); }
    [[nodiscard]] bool hasError() const { return error != nullptr; }
    [[nodiscard]] QString errorMessage() const { return error ? error->message() : QString(); }
    /// The error's attempt and maximum, or -1 when absent.
    [[nodiscard]] int errorAttempt() const { return error && error->attempt() ? *error->attempt() : -1; }
    [[nodiscard]] int errorMaxAttempts() const {
        return error && error->maxAttempts() ? *error->maxAttempts() : -1;
    }
    [[nodiscard]] bool hasMetadata() const { return metadata.has_value(); }
    [[nodiscard]] ClientMetadata metadataValue() const { return metadata.value_or(ClientMetadata{}); }
    [[nodiscard]] bool hasPolicy() const { return policy.has_value(); }
    [[nodiscard]] ClientPolicy policyValue() const { return policy.value_or(ClientPolicy{}); }
};
