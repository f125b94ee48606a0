import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The footer with this device's UID and a button that copies it.
Rectangle {
    id: footer
    property string uid: ""
    readonly property bool copied: copyAction.copied

    function copyUid() { copyAction.copyUid(uid) }

    implicitHeight: row.implicitHeight + 16
    color: Material.background

    UidCopyAction { id: copyAction }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: Material.dividerColor
    }

    RowLayout {
        id: row
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 24)
        spacing: 8

        MaterialIcon { icon: Icons.fingerprint; size: 20; color: Material.hintTextColor }

        Label {
            objectName: "uidText"
            text: "UUID: " + footer.uid
            maximumLineCount: 2
            wrapMode: Text.WrapAnywhere
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            // Leaves room for the icon and the button; wraps (at most 2 lines) only when short of space.
            Layout.maximumWidth: Math.max(80, footer.width - 260)
        }

        IconTextButton {
            objectName: "copyUidButton"
            flat: true
            iconCode: footer.copied ? Icons.check : Icons.contentCopy
            text: footer.copied ? "Скопировано" : "Копировать"
            onClicked: footer.copyUid()
        }
    }
}
