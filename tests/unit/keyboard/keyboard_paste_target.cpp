// A window in a process of its own that keyboard output is typed into: a text field (Enter counts its
// `accepted` signal) followed by a text area. It reports its state as one JSON line per "state" command on
// stdin, and "ready" once the text field has the keyboard focus. Besides what the fields hold, it reports
// the text of every key press the window received ("keys"), their keysyms ("keysyms") and how many were
// the Return or Enter key ("returnKeys"): text fields drop typed control characters such as GS, which still
// arrive as key presses.
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {
const char* const windowSource = R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 400; height: 300; visible: true
    title: "keyboard paste target"
    property int returns: 0
    Column {
        anchors.fill: parent
        TextField { objectName: "line"; width: parent.width; focus: true; onAccepted: returns++ }
        TextArea { objectName: "area"; width: parent.width; height: 200 }
    }
}
)";
/// Keeps the text of each key press on its way to the window's focused item, its keysym, and how many
/// presses were the Return or Enter key (which submit) whatever their text.
class KeyRecorder : public QObject {
public:
    QString keys;
    QStringList keysyms;
    int returnKeys = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* press = static_cast<QKeyEvent*>(event);
            keys += press->text();
            keysyms << QString::number(press->nativeVirtualKey(), 16);
            if (press->key() == Qt::Key_Return || press->key() == Qt::Key_Enter)
                ++returnKeys;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQmlApplicationEngine engine;
    engine.loadData(windowSource);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    auto* line = window->findChild<QQuickItem*>(QStringLiteral("line"));
    auto* area = window->findChild<QQuickItem*>(QStringLiteral("area"));
    KeyRecorder recorder;
    window->installEventFilter(&recorder);

    const auto report = [&](const QString& event) {
        const QQuickItem* focus = window->activeFocusItem();
        const QJsonObject state{{QStringLiteral("event"), event},
                                {QStringLiteral("line"), line->property("text").toString()},
                                {QStringLiteral("returns"), window->property("returns").toInt()},
                                {QStringLiteral("area"), area->property("text").toString()},
                                {QStringLiteral("keys"), recorder.keys},
                                {QStringLiteral("keysyms"), QJsonArray::fromStringList(recorder.keysyms)},
                                {QStringLiteral("returnKeys"), recorder.returnKeys},
                                {QStringLiteral("focus"), focus ? focus->objectName() : QString()}};
        std::fputs(QJsonDocument(state).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
        std::fflush(stdout);
    };

    QTimer focusPoll;
    focusPoll.setInterval(20);
    QObject::connect(&focusPoll, &QTimer::timeout, [&] {
        if (window->isActive() && line->hasActiveFocus()) {
            focusPoll.stop();
            report(QStringLiteral("ready"));
            return;
        }
        window->requestActivate();
    });
    focusPoll.start();

    QByteArray pending;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            commands.setEnabled(false);
            QGuiApplication::quit();
            return;
        }
        pending.append(buffer, count);
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "state")
                report(QStringLiteral("state"));
        }
    });
    return app.exec();
}
