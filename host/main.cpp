// quill_post: the desktop host. Opens the main window, registers the platform services and lets the
// interface engine load the App module; it holds no application logic.
#include "platform_registration.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Quillpost"));
    QGuiApplication::setApplicationName(QStringLiteral("Quillpost"));
    QGuiApplication::setApplicationVersion(QStringLiteral(QUILLPOST_VERSION));
    // Closing the main window ends the program.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // The services must be in place before the interface's first build starts using them.
    registerPlatformServices();

    QQmlApplicationEngine engine;
    // The Quillpost module sits in qml/ beside the host's directory, in the build tree and when installed.
    engine.addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        import Quillpost
        ApplicationWindow {
            visible: true
            width: 1024
            height: 720
            minimumWidth: 360
            minimumHeight: 480
            title: "Quillpost"
            App { anchors.fill: parent }
        })");
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}
