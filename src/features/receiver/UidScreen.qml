import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillpost

// The receiver's first screen: this device's UID.
ScreenPage {
    title: "Приёмник"
    backPath: "/start"

    IconTextButton {
        anchors.centerIn: parent
        text: "Продолжить"
        highlighted: true
        onClicked: AppScope.router.go("/mode")
    }
}
