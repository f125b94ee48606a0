import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillpost

// Shown for a path outside the route table, with a way back to the start screen.
ScreenPage {
    title: "Страница не найдена"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 16
        Label {
            text: "Адрес " + AppScope.router.location + " не существует."
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        IconTextButton {
            objectName: "toStartButton"
            text: "На главную"
            highlighted: true
            Layout.alignment: Qt.AlignHCenter
            onClicked: AppScope.router.go("/start")
        }
    }
}
