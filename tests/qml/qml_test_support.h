#pragma once

#include "support/test_registry.h"

#include <QObject>
#include <QQmlEngine>

/// What the Quick tests use to set the scene: connection snapshots, shortened delays, the URL opener's
/// answer and what it was asked to open, the clipboard's content.
class QmlTestSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static void prepareProcess();
    static QmlTestSupport* create(QQmlEngine*, QJSEngine*) { return new QmlTestSupport; }

    /// Publishes a connection snapshot: phase name, UID and the policy status name.
    Q_INVOKABLE void setConnection(const QString& phase, const QString& uid = {},
                                   const QString& policyStatus = QStringLiteral("supported"));
    Q_INVOKABLE void setUrlOpenerSucceeds(bool succeeds);
    Q_INVOKABLE QStringList openedLinks() const;
    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE void resetRouter();
};
