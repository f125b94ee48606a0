// empty_window: the yardstick of the app's start and idle memory: an empty Qt Quick Controls window in the
// Material style, made as quill_post makes its own (same style, engine, size and title), with nothing in it.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        ApplicationWindow {
            visible: true
            width: 1024
            height: 720
            title: "Quillpost"
        })");
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}
