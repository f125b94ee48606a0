import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The receiver's error text in the error container colours, with a button that clears it.
Rectangle {
    id: banner
    property string text: ""
    signal closeClicked()

    readonly property color contentColor: Material.color(Material.Red, Material.Shade900)

    implicitHeight: row.implicitHeight + 16
    radius: 12
    color: Material.color(Material.Red, Material.Shade50)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 4
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 12
        MaterialIcon {
            icon: Icons.error
            color: banner.contentColor
        }
        Label {
            objectName: "errorBannerText"
            text: banner.text
            textFormat: Text.PlainText
            color: banner.contentColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ReceiverIconButton {
            objectName: "errorBannerClose"
            iconCode: Icons.close
            toolTipText: "Закрыть"
            iconColor: banner.contentColor
            onClicked: banner.closeClicked()
        }
    }
}
