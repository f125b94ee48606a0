// empty_window: the yardstick of the app's start and idle memory: an empty Qt Quick Controls window in the
// Material style, made as quill_post makes its own (same style, engine, size and title), with nothing in it.
// With --label-and-button it shows the least a screen shows (a line of text and a button), so the bench can
// say what the first visible item costs under the same renderer.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    const bool withContent = app.arguments().contains(QStringLiteral("--label-and-button"));
    const QByteArray content = withContent ? QByteArrayLiteral(R"(
            Column {
                anchors.centerIn: parent
                spacing: 16
                Label { text: "Выберите режим" }
                Button { text: "Приемник"; highlighted: true }
            })")
                                           : QByteArray();
    engine.loadData(QByteArrayLiteral(R"(
        import QtQuick
        import QtQuick.Controls
        ApplicationWindow {
            visible: true
            width: 1024
            height: 720
            title: "Quillpost")") +
                    content + "\n        }");
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}
