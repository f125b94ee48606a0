import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// A routed screen: a title bar (with a back arrow when `backPath` is set) above the screen's content.
Page {
    id: page
    property string backPath: ""

    // Screens fill the content area; a fixed implicit size keeps their scrolling content from feeding back
    // into the layout's size.
    implicitWidth: 360
    implicitHeight: 480
    // Screens lie on the window's own background; none is shown over another.
    background: null

    header: ToolBar {
        Material.background: page.Material.background
        Material.foreground: page.Material.foreground
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: page.backPath === "" ? 16 : 4
            spacing: 4
            IconToolButton {
                objectName: "backButton"
                visible: page.backPath !== ""
                text: "Назад"
                showsToolTip: false
                iconCode: Icons.arrowBack
                onClicked: AppScope.router.go(page.backPath)
            }
            Label {
                objectName: "screenTitle"
                text: page.title
                font.pixelSize: 20
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }
}
