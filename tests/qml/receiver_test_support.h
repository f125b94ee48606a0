#pragma once

#include "base/registry.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

/// What the Quick tests of the receiver screens use to set the scene: the platform, the serial ports,
/// stored settings and failing writes, relay messages, and output back-ends that record, fail or wait.
class ReceiverTestSupport : public QObject {
    Q_OBJECT

public:
    /// Puts the receiver's recording back-ends and platform into a registry (before its first use).
    static void prepareRegistry(Registry& registry);
    static ReceiverTestSupport* create(QQmlEngine*, QJSEngine*) { return new ReceiverTestSupport; }

    /// Discards the receiver holder and starts over: the platform by name ("linux", "windows", "web"),
    /// no stored settings, no ports, outputs that succeed.
    Q_INVOKABLE void reset(const QString& platform = QStringLiteral("linux"));
    Q_INVOKABLE void setPorts(const QStringList& ports);
    Q_INVOKABLE void setPreference(const QString& key, const QString& value);
    Q_INVOKABLE QString preference(const QString& key) const;
    /// Writes of this key fail with "disk full".
    Q_INVOKABLE void failWrites(const QString& key);
    /// Outputs of `code` fail with an invalid-state failure carrying `message`.
    Q_INVOKABLE void failOutput(const QString& code, const QString& message);
    Q_INVOKABLE void holdOutput(const QString& code);
    Q_INVOKABLE void releaseOutput(const QString& code);
    /// The codes output so far, in order.
    Q_INVOKABLE QStringList outputs() const;
    /// A relay message with {"qr_code": code}; a null code sends an empty object. From one fixed sender
    /// unless `from` names another (the receiver takes a sender's id in once).
    Q_INVOKABLE void deliver(const QString& id, const QString& code, const QString& from = QString());
    Q_INVOKABLE bool isReceiverRestored() const;
};
