import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The top of every status card: a round icon block, then the title and the body text beside it.
RowLayout {
    id: header
    property Component iconBlock
    property color iconBackground: Material.color(Material.Blue, Material.Shade50)
    property string title: ""
    property string body: ""

    spacing: 16

    Rectangle {
        objectName: "statusIconBlock"
        Layout.alignment: Qt.AlignTop
        implicitWidth: 56
        implicitHeight: 56
        radius: 28
        color: header.iconBackground

        Loader {
            anchors.centerIn: parent
            sourceComponent: header.iconBlock
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 8

        Label {
            objectName: "statusTitle"
            text: header.title
            font.pixelSize: 22
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "statusBody"
            // Server-provided reasons are shown as they are, never as markup.
            textFormat: Text.PlainText
            text: header.body
            wrapMode: Text.Wrap
            color: Material.secondaryTextColor
            Layout.fillWidth: true
        }
    }
}
