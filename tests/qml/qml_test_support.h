#pragma once

#include "support/test_registry.h"

#include <QObject>
#include <QQmlEngine>

/// What the Quick tests use to set the scene: connection snapshots, shortened delays, the URL opener's
/// answer and what it was asked to open, the clipboard's content.
class QmlTestSupport : public QObject {
    Q_OBJECT

public:
    static void prepareProcess();
    static QmlTestSupport* create(QQmlEngine*, QJSEngine*) { return new QmlTestSupport; }

    /// Publishes a connection snapshot: phase name, UID and the policy status name.
    Q_INVOKABLE void setConnection(const QString& phase, const QString& uid = {},
                                   const QString& policyStatus = QStringLiteral("supported"));
    /// Publishes a snapshot from named fields: "phase", "uid" and "policyStatus" as for setConnection
    /// (metadata and policy where that phase carries them), then "attempt"; "errorMessage" adds an error,
    /// with "errorAttempt" and "errorMaxAttempts" when given; "withMetadata" / "withPolicy" false drop
    /// those.
    Q_INVOKABLE void publishState(const QVariantMap& fields);
    Q_INVOKABLE void setUrlOpenerSucceeds(bool succeeds);
    Q_INVOKABLE QStringList openedLinks() const;
    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE void resetRouter();
    /// The sender's selected receiver: `uid`, or none when it is empty.
    Q_INVOKABLE void selectTarget(const QString& uid);
    /// Stores a text or a list of texts under `key` (removes it for anything else), then has the sender's
    /// lists that exist read again.
    Q_INVOKABLE void setPreference(const QString& key, const QVariant& value);
};
