// quill_post: the desktop host. Answers its command line, keeps one instance per user profile, opens the
// main window, registers the platform services and lets the interface engine load the App module; it
// holds no application logic.
#include "command_line.h"
#include "platform_registration.h"
#include "single_instance.h"

#include <QApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QWindow>
#include <cstdio>
#include <memory>

namespace {

/// Runs before any GUI exists, so that it needs no display: the command line, and a start that only wakes
/// the instance already running. The instance lock, when taken, is handed back for the GUI run. No core
/// application is made on the way to the GUI, whose platform services (D-Bus among them) must start fresh.
std::optional<int> beforeTheWindow(int argc, char* argv[], std::unique_ptr<SingleInstance>& instance) {
    if (const auto exitCode = answerCommandLine(argc, argv)) {
        return exitCode;
    }
    instance =
        std::make_unique<SingleInstance>(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    switch (instance->claim()) {
    case SingleInstance::Claim::first:
        return std::nullopt;
    case SingleInstance::Claim::undecided:
        std::fprintf(stderr, "quill_post: %s; starting without the one-instance check\n",
                     qPrintable(instance->errorText()));
        instance.reset();
        return std::nullopt;
    case SingleInstance::Claim::alreadyRunning:
        break;
    }
    // The local socket wants an application object; this run ends here.
    int count = 1;
    QCoreApplication core(count, argv);
    if (instance->activateRunning(std::chrono::seconds(10))) {
        return 0;
    }
    std::fprintf(stderr, "quill_post: Quillpost already runs for this user, but did not answer: %s\n",
                 qPrintable(instance->errorText()));
    return 1;
}

/// The QML module: beside the host's directory in the build tree, in the private library directory when
/// installed.
void addModuleImportPath(QQmlApplicationEngine& engine) {
    const QDir binaries(QCoreApplication::applicationDirPath());
    for (const auto* relative : {"../qml", QUILLPOST_INSTALLED_QML_DIR}) {
        const auto path = binaries.absoluteFilePath(QString::fromUtf8(relative));
        if (QDir(path).exists()) {
            engine.addImportPath(path);
            return;
        }
    }
}

void bringToFront(QQmlApplicationEngine& engine) {
    for (auto* object : engine.rootObjects()) {
        if (auto* window = qobject_cast<QWindow*>(object)) {
            window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->requestActivate();
        }
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setOrganizationName(QStringLiteral("Quillpost"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillpost"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLPOST_VERSION));
    std::unique_ptr<SingleInstance> instance;
    if (const auto exitCode = beforeTheWindow(argc, argv, instance)) {
        return *exitCode;
    }

    // A widgets application, because the tray icon's menu is a widget; the window stays Qt Quick.
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(QUILLPOST_DESKTOP_ID));
    // Closing the main window ends the program, tray icon or not.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // The services must be in place before the interface's first build starts using them.
    registerPlatformServices();

    QQmlApplicationEngine engine;
    addModuleImportPath(engine);
    if (instance && !instance->listen([&engine] { bringToFront(engine); })) {
        std::fprintf(stderr, "quill_post: %s; a second start will not find this one\n",
                     qPrintable(instance->errorText()));
    }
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
    return QApplication::exec();
}
