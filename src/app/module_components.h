#pragma once

#include <QHash>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>

/// Components of types from QML modules that are imported only when first asked for, so that a module's
/// plugin and the libraries it links (the camera's) load when the user first needs them rather than at
/// start. Each component is made once per engine and kept for the next time.
class ModuleComponents : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static ModuleComponents* create(QQmlEngine* engine, QJSEngine*);

    /// The component of `typeName` from the module `uri`; null, with the reason in the log, when it cannot
    /// be loaded (the module is not installed, or its plugin does not load).
    Q_INVOKABLE QQmlComponent* component(const QString& uri, const QString& typeName);

private:
    explicit ModuleComponents(QQmlEngine* engine);

    QQmlEngine* m_engine;
    QHash<QString, QQmlComponent*> m_components;
};
