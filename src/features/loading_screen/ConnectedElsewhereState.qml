import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The card once a newer connection of this installation took its place at the relay: nothing reconnects
// by itself, so two copies do not take the connection from each other in turns; the user may take it back.
ColumnLayout {
    id: card
    signal takeOverRequested()

    spacing: 16

    StatusHeader {
        Layout.fillWidth: true
        iconBlock: MaterialIcon {
            objectName: "connectedElsewhereIcon"
            icon: Icons.devices
            size: 28
            color: Material.primary
        }
        title: "Подключено в другом месте"
        body: "Это устройство подключено в другом окне или на другом компьютере."
    }

    IconTextButton {
        objectName: "takeOverButton"
        Layout.fillWidth: true
        highlighted: true
        iconCode: Icons.input
        text: "Подключиться здесь"
        onClicked: card.takeOverRequested()
    }
}
