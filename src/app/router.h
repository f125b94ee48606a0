#pragma once

#include "base/registry.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

/// One row of the route table: a flat path and the screen that shows it.
struct Route {
    QString path;
    QString screen;
};

/// Maps the fixed paths to screens. Going to a path replaces the current location; there is no back stack.
class Router : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read it from AppScope.router")
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QString screen READ screen NOTIFY locationChanged)

public:
    /// `launchRoute` is what the platform reports; the root ("/" or empty) opens "/start".
    explicit Router(const QString& launchRoute = QStringLiteral("/"), QObject* parent = nullptr);

    /// The routes in registration order.
    [[nodiscard]] static const QList<Route>& routes();
    /// The initial location for a launch route.
    [[nodiscard]] static QString initialLocation(const QString& launchRoute);

    [[nodiscard]] QString location() const { return m_location; }
    /// The screen's component name for the current location, or "NotFoundScreen" outside the table.
    [[nodiscard]] QString screen() const;

    Q_INVOKABLE void go(const QString& path);

Q_SIGNALS:
    void locationChanged();

private:
    QString m_location;
};

/// The application router, kept for the whole run.
extern const Provider<Router> routerProvider;
