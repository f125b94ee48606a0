#pragma once

#include "base/registry.h"
#include "core/providers/connection_provider.h"
#include "router.h"

#include <QObject>
#include <QQmlEngine>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

/// The application's scope as the screens see it: owns the shared state registry for one interface
/// engine and hands out the holders the screens watch. Created by the engine with the first screen.
class AppScope : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Router* router READ router CONSTANT)
    Q_PROPERTY(ConnectionNotifier* connection READ connection CONSTANT)
    Q_PROPERTY(QString serviceHost READ serviceHostName CONSTANT)
    Q_PROPERTY(QUrl siteUri READ siteLink CONSTANT)
    Q_PROPERTY(QUrl privacyUri READ privacyLink CONSTANT)
    Q_PROPERTY(int noticeDurationMs READ noticeDurationMs CONSTANT)

public:
    ~AppScope() override;
    static AppScope* create(QQmlEngine* engine, QJSEngine*);

    /// The scope of the engine that created a QML object; null outside an engine or before creation.
    [[nodiscard]] static AppScope* of(const QObject* qmlObject);
    /// Lets tests replace registry entries before the first screen is built (applies to scopes made later).
    static void setRegistryPreparation(std::function<void(Registry&)> prepare);

    [[nodiscard]] Registry& registry() { return *m_registry; }
    [[nodiscard]] Router* router();
    [[nodiscard]] ConnectionNotifier* connection();
    [[nodiscard]] QString serviceHostName() const;
    [[nodiscard]] QUrl siteLink() const;
    [[nodiscard]] QUrl privacyLink() const;
    [[nodiscard]] int noticeDurationMs();

    /// Shows a transient notice at the bottom of the window, if a place for notices exists.
    Q_INVOKABLE void showNotice(const QString& text);

Q_SIGNALS:
    void noticeRequested(const QString& text, int durationMs);

private:
    AppScope(QQmlEngine* engine, std::unique_ptr<Registry> registry);
    QQmlEngine* m_engine;
    std::unique_ptr<Registry> m_registry;
};
