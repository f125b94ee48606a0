import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// Where the user gives this installation its role: receiver or source.
ScreenPage {
    title: "Выберите режим"

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: Math.min(scroll.availableWidth - 48, 560)
            x: (scroll.availableWidth - width) / 2
            spacing: 16

            Item { implicitHeight: 8 }

            IconTextButton {
                objectName: "receiverButton"
                text: "Приемник"
                highlighted: true
                Layout.fillWidth: true
                onClicked: AppScope.router.go("/uid")
            }

            IconTextButton {
                objectName: "sourceButton"
                text: "Источник"
                highlighted: true
                Layout.fillWidth: true
                onClicked: AppScope.router.go("/target")
            }

            SupportedCodeFormatsCard {
                Layout.fillWidth: true
            }

            Item { implicitHeight: 8 }
        }
    }
}
