import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The card when this build is no longer served; the only way on is the update page.
ColumnLayout {
    id: card
    property var metadata
    property var policy
    signal updateRequested(url updateUrl)

    spacing: 16

    StatusHeader {
        Layout.fillWidth: true
        iconBlock: MaterialIcon {
            icon: Icons.systemUpdate
            size: 28
            color: Material.primary
        }
        title: "Требуется обновление"
        body: card.metadata && card.policy
              ? "Установленная версия " + card.metadata.version + " (сборка " + card.metadata.build
                + ") больше не поддерживается.\nМинимальная версия: " + card.policy.minimumVersion
                + " (сборка " + card.policy.minimumBuild + ")."
              : ""
    }

    IconTextButton {
        objectName: "updateButton"
        Layout.fillWidth: true
        highlighted: true
        iconCode: Icons.openInNew
        text: "Обновить Quillpost"
        onClicked: card.updateRequested(card.policy.updateUrl)
    }
}
