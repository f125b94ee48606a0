import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillpost

// A round icon button whose tooltip also shows while it is disabled (it says why). `tonal` fills it with a
// light tint of the primary colour; `busy` shows a small progress indicator in place of the icon.
Item {
    id: root
    property string iconCode: ""
    property string toolTipText: ""
    property bool active: true
    property bool tonal: false
    property bool busy: false
    property int iconSize: 20
    property color iconColor: Material.primary
    readonly property alias button: button
    signal clicked()

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    // The tonal fill sits behind a flat button, which casts no shadow.
    Rectangle {
        visible: root.tonal
        anchors.centerIn: parent
        width: Math.min(parent.width, parent.height) - 8
        height: width
        radius: width / 2
        color: Qt.rgba(root.Material.primary.r, root.Material.primary.g, root.Material.primary.b,
                       root.active ? 0.14 : 0.06)
    }

    RoundButton {
        id: button
        anchors.fill: parent
        enabled: root.active
        flat: true
        padding: 6
        Accessible.name: root.toolTipText
        Accessible.onPressAction: if (enabled) clicked()
        contentItem: Item {
            implicitWidth: root.iconSize + 4
            implicitHeight: root.iconSize + 4
            MaterialIcon {
                anchors.centerIn: parent
                visible: !root.busy
                icon: root.iconCode
                size: root.iconSize
                renderType: Text.NativeRendering
                color: root.active ? root.iconColor : Material.hintTextColor
            }
            // Made only while busy: most of these buttons sit in table rows that are never busy.
            Loader {
                anchors.centerIn: parent
                active: root.busy
                sourceComponent: BusyIndicator {
                    objectName: "busyIndicator"
                    running: true
                    implicitWidth: root.iconSize + 4
                    implicitHeight: root.iconSize + 4
                }
            }
        }
        onClicked: root.clicked()
    }

    HoverHandler { id: hover }

    ToolTip.visible: hover.hovered && root.toolTipText !== ""
    ToolTip.text: root.toolTipText
    ToolTip.delay: 500
}
