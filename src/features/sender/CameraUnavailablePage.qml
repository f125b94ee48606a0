import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// Stands in for the camera pages until they exist: the same contract (title, automatic sender, the
// finished signal), a title bar with a close control and a note that the camera is not available yet.
Item {
    id: page
    property string title: ""
    // The automatic sender a camera page is given; unused here.
    property QtObject autoSender: null
    signal finished(bool hasCode, string code)

    implicitWidth: 360
    implicitHeight: 480

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            Material.background: page.Material.background
            Material.foreground: page.Material.foreground
            Material.elevation: 0
            Layout.fillWidth: true

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 4
                spacing: 4
                IconToolButton {
                    objectName: "closeButton"
                    text: "Закрыть"
                    showsToolTip: false
                    iconCode: Icons.close
                    onClicked: page.finished(false, "")
                }
                Label {
                    objectName: "pageTitle"
                    text: page.title
                    font.pixelSize: 20
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 24
            spacing: 16

            Item { Layout.fillHeight: true }
            MaterialIcon {
                icon: Icons.noPhotography
                size: 64
                color: Material.hintTextColor
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "unavailableText"
                text: "Камера пока недоступна в этой версии приложения."
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Item { Layout.fillHeight: true }
        }
    }
}
