import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillpost

// Stands in for the QR code and the UID line when the relay gave this device no UID.
Rectangle {
    implicitHeight: message.implicitHeight + 32
    radius: 12
    color: Material.color(Material.Red, Material.Shade50)

    Label {
        id: message
        objectName: "missingUidText"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 16
        text: "Сервер не вернул UID устройства."
        color: Material.color(Material.Red, Material.Shade900)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
