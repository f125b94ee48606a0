/*
 * Turns the current path into the name of a screen component. The launch route sets the first
 * location, go replaces it, and screen searches the fixed table for an exact match each time it is
 * read. One signal, locationChanged, makes QML read both properties again.
 */
#include "router.h"

#include <QUrl>

Router::Router(const QString& launchRoute, QObject* parent)
    : QObject(parent)
    , m_location(initialLocation(launchRoute)) {}

const QList<Route>& Router::routes() {
    static const QList<Route> table{
        {QStringLiteral("/start"), QStringLiteral("StartScreen")},
        {QStringLiteral("/mode"), QStringLiteral("OutputModeScreen")},
        {QStringLiteral("/history"), QStringLiteral("StartScreen")},
        {QStringLiteral("/uid"), QStringLiteral("UidScreen")},
        {QStringLiteral("/scanner"), QStringLiteral("ScannerScreen")},
        {QStringLiteral("/target"), QStringLiteral("TargetDeviceScreen")},
    };
    return table;
}

QString Router::initialLocation(const QString& launchRoute) {
    // Only the path is tested, so "/?a=1" also opens "/start". Other routes come back exactly as
    // given.
    const QString path = QUrl(launchRoute).path();
    if (path.isEmpty() || path == QLatin1String("/"))
        return QStringLiteral("/start");
    return launchRoute;
}

QString Router::screen() const {
    for (const Route& route : routes())
        if (route.path == m_location)
            return route.screen;
    return QStringLiteral("NotFoundScreen");
}

void Router::go(const QString& path) {
    m_location = path;
    Q_EMIT locationChanged();
}

const Provider<Router> routerProvider{QStringLiteral("routerProvider"),
                                      [](ProviderRef&) { return std::make_shared<Router>(); }};
