import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The title bar of a camera page: the close control (the page closes without a code) and the title. The
// page passes its own colours, as a routed screen's title bar has them.
ToolBar {
    id: bar
    property string title: ""
    signal closeRequested()

    Material.elevation: 0

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4
        spacing: 4
        IconToolButton {
            objectName: "closeButton"
            text: "Закрыть"
            iconCode: Icons.close
            onClicked: bar.closeRequested()
        }
        Label {
            objectName: "pageTitle"
            text: bar.title
            font.pixelSize: 20
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
}
