import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The product status bar: site link, privacy link and the early-access badge, aligned to the right.
Rectangle {
    id: header
    implicitHeight: 48
    color: Material.background

    function openLink(link) { opener.open(link) }

    UrlOpenAction {
        id: opener
        onFailed: AppScope.showNotice("Не удалось открыть " + AppScope.serviceHost)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        Item { Layout.fillWidth: true }

        IconTextButton {
            objectName: "siteLink"
            flat: true
            iconCode: Icons.openInNew
            text: AppScope.serviceHost
            onClicked: header.openLink(AppScope.siteUri)
        }

        IconToolButton {
            objectName: "privacyLink"
            text: "Политика конфиденциальности"
            iconCode: Icons.privacyTip
            onClicked: header.openLink(AppScope.privacyUri)
        }

        Rectangle {
            objectName: "earlyAccessBadge"
            // Shrinks first when the bar is short of space.
            Layout.fillWidth: false
            Layout.maximumWidth: badgeLabel.implicitWidth + 24
            Layout.preferredWidth: badgeLabel.implicitWidth + 24
            Layout.minimumWidth: 48
            implicitHeight: 28
            radius: 14
            color: Material.color(Material.Amber, Material.Shade100)
            Accessible.role: Accessible.StaticText
            Accessible.name: "Ранний доступ. Версия находится в тестировании и ещё не является стабильным релизом."

            Label {
                id: badgeLabel
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                text: "Ранний доступ · тестовая версия"
                color: "#5d4037"
                font.pixelSize: 13
                elide: Text.ElideRight
                maximumLineCount: 1
                verticalAlignment: Text.AlignVCenter
                Accessible.ignored: true
            }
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
