import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The settings of the outputs under the mode cards. Each part is dimmed while its mode is not selected.
ColumnLayout {
    id: section
    required property OutputModeController controller
    readonly property ReceiverOutputNotifier receiver: controller.receiver
    readonly property real dimmed: 0.45
    signal keyboardSettingsRequested()
    signal nativeApiSettingsRequested()

    spacing: 12

    // The port and the endpoint side by side where there is room, one under the other otherwise.
    GridLayout {
        columns: section.width >= 820 ? 2 : 1
        columnSpacing: 24
        rowSpacing: 12
        Layout.fillWidth: true

    SerialPortPanel {
        objectName: "serialPortPanel"
        controller: section.controller
        opacity: section.receiver.mode === ReceiverOutputMode.SerialPort ? 1 : section.dimmed
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Behavior on opacity { NumberAnimation { duration: 180 } }
    }

    ItemDelegate {
        id: endpointRow
        objectName: "endpointRow"
        enabled: section.receiver.mode === ReceiverOutputMode.NativeApi
        opacity: enabled ? 1 : section.dimmed
        padding: 8
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.alignment: Qt.AlignBottom
        Accessible.name: "REST endpoint 1С Native API"
        Accessible.description: section.receiver.nativeApiEndpoint
        Accessible.onPressAction: if (enabled) clicked()
        Behavior on opacity { NumberAnimation { duration: 180 } }
        onClicked: section.nativeApiSettingsRequested()

        contentItem: RowLayout {
            spacing: 16
            MaterialIcon {
                icon: Icons.web
                color: endpointRow.Material.secondaryTextColor
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    text: "REST endpoint 1С Native API"
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "endpointText"
                    text: section.receiver.nativeApiEndpoint
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: endpointRow.Material.secondaryTextColor
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
            }
            MaterialIcon {
                icon: Icons.edit
                color: endpointRow.Material.secondaryTextColor
            }
        }
    }

    }

    IconTextButton {
        objectName: "specialCharactersButton"
        text: "Настроить передачу специальных символов"
        iconCode: Icons.tune
        flat: true
        enabled: section.receiver.mode === ReceiverOutputMode.Keyboard
        opacity: enabled ? 1 : section.dimmed
        Layout.alignment: Qt.AlignLeft
        Behavior on opacity { NumberAnimation { duration: 180 } }
        onClicked: section.keyboardSettingsRequested()
        background: Rectangle {
            implicitHeight: 40
            radius: 20
            color: "transparent"
            border.width: 1
            border.color: Material.dividerColor
        }
    }

    KeyboardOutputNote {
        id: keyboardNote
    }

    AutostartEntry {
        id: autostart
        onErrorTextChanged: if (errorText !== "") AppScope.showNotice(errorText)
    }

    // A receiver that must run all day comes back with the user's session.
    Switch {
        id: autostartSwitch
        objectName: "autostartSwitch"
        text: "Запускать при входе в систему"
        checked: autostart.enabled
        Layout.alignment: Qt.AlignLeft
        Accessible.name: text
        Accessible.onPressAction: {
            toggle()
            clicked()
        }
        onClicked: {
            autostart.setEnabled(checked)
            // What is on disk wins, also when writing failed.
            checked = Qt.binding(() => autostart.enabled)
        }
    }

    Label {
        objectName: "settingsNote"
        text: keyboardNote.text
        font.pixelSize: 12
        color: Material.secondaryTextColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
