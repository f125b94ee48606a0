import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// Tells the user that a newer build exists.
Rectangle {
    id: banner
    property var metadata
    property var policy

    implicitHeight: column.implicitHeight + 16
    color: Material.color(Material.Blue, Material.Shade50)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 8
        Label {
            text: "Доступно обновление Quillpost " + (banner.policy ? banner.policy.latestVersion : "")
            font.bold: true
        }
    }
}
