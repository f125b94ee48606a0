#include "module_components.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcModules, "quillpost.modules")

ModuleComponents::ModuleComponents(QQmlEngine* engine)
    : m_engine(engine) {}

ModuleComponents* ModuleComponents::create(QQmlEngine* engine, QJSEngine*) {
    return new ModuleComponents(engine);
}

QQmlComponent* ModuleComponents::component(const QString& uri, const QString& typeName) {
    const QString key = uri + QLatin1Char(' ') + typeName;
    if (QQmlComponent* known = m_components.value(key))
        return known;
    auto* made = new QQmlComponent(m_engine, this);
    // Qt 6.4 cannot load a type from a module by name: a document of one line imports it and names the type.
    made->setData(QStringLiteral("import %1\n%2 {}\n").arg(uri, typeName).toUtf8(), QUrl());
    if (!made->isReady()) {
        qCWarning(lcModules).noquote()
            << "cannot load" << typeName << "from" << uri << ":" << made->errorString().trimmed();
        delete made;
        return nullptr;
    }
    // Handed to QML, but kept here: the next page opens from the same component.
    QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
    m_components.insert(key, made);
    return made;
}
