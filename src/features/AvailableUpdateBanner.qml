import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// Tells the user that a newer build exists. The button sits beside the text on a wide strip and
// under it, at the right, on a narrow one.
Rectangle {
    id: banner
    property var metadata
    property var policy
    readonly property bool wide: width >= 560

    function openUpdate() { opener.open(banner.policy.updateUrl) }

    implicitHeight: layout.implicitHeight + 24 + 1
    color: Material.color(Material.Blue, Material.Shade50)

    // Goes away with the banner, so a late failure shows nothing once the banner is gone.
    UrlOpenAction {
        id: opener
        onFailed: AppScope.showNotice("Не удалось открыть страницу обновления")
    }

    GridLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        columns: banner.wide ? 2 : 1
        columnSpacing: 16
        rowSpacing: 8

        RowLayout {
            objectName: "updateBannerText"
            Layout.fillWidth: true
            spacing: 12

            MaterialIcon {
                icon: Icons.systemUpdate
                color: Material.primary
                Layout.alignment: Qt.AlignTop
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "updateBannerTitle"
                    textFormat: Text.PlainText
                    text: "Доступно обновление Quillpost " + (banner.policy ? banner.policy.latestVersion : "")
                    font.bold: true
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "updateBannerDetails"
                    textFormat: Text.PlainText
                    text: banner.metadata && banner.policy
                          ? "Установлена " + banner.metadata.version + " (сборка " + banner.metadata.build
                            + "), доступна сборка " + banner.policy.latestBuild + "."
                          : ""
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }

        IconTextButton {
            objectName: "updateBannerButton"
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            highlighted: true
            iconCode: Icons.openInNew
            text: "Обновить"
            onClicked: banner.openUpdate()
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Material.dividerColor
    }
}
