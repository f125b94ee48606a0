#pragma once

#include "connection_state.h"
#include "core/registry.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

/// Owns the installation's one connection to the relay and publishes its state as snapshots.
class ConnectionNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read it from AppScope.connection")
    Q_PROPERTY(ConnectionState state READ state NOTIFY stateChanged)

public:
    explicit ConnectionNotifier(Registry& registry, QObject* parent = nullptr);
    ~ConnectionNotifier() override;

    [[nodiscard]] const ConnectionState& state() const { return m_state; }

    /// Starts the connection cycle right after the current step (unless disposed by then).
    void build();
    /// Starts a new cycle on demand (the retry button).
    Q_INVOKABLE void retryNow();
    /// Stops everything; no snapshot follows.
    void dispose();

    /// Publishes a whole new snapshot; every publication notifies the watchers.
    void publish(ConnectionState state);

Q_SIGNALS:
    void stateChanged();

private:
    Registry& m_registry;
    ConnectionState m_state = ConnectionState::initial();
    bool m_isDisposed = false;
};

/// The relay connection holder, created by the root layout's first build and kept for the run.
extern const Provider<ConnectionNotifier> connectionProvider;
