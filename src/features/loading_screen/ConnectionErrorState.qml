import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The card after a failed attempt: the reason, then what happens next.
ColumnLayout {
    id: card
    property string message: ""
    // -1 stands for an absent value.
    property int attempt: -1
    property int maxAttempts: -1
    property bool retryPending: false
    signal retryRequested()

    spacing: 16

    StatusHeader {
        Layout.fillWidth: true
        iconBackground: Material.color(Material.Red, Material.Shade50)
        iconBlock: MaterialIcon {
            objectName: "connectionErrorIcon"
            icon: Icons.wifiOff
            size: 28
            color: Material.color(Material.Red, Material.Shade700)
        }
        title: card.retryPending ? "Не удалось подключиться" : "Сервер недоступен"
        body: card.message
    }

    MenuSeparator {
        Layout.fillWidth: true
        padding: 0
    }

    RetrySection {
        objectName: "retrySection"
        Layout.fillWidth: true
        attempt: card.attempt
        maxAttempts: card.maxAttempts
        retryPending: card.retryPending
        onRetryRequested: card.retryRequested()
    }
}
