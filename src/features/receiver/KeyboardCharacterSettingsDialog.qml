import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// Edits how each of the seven control characters is typed in keyboard mode, and the Enter after each
// code. Nothing changes until "Сохранить"; the dialog is destroyed when it closes.
Dialog {
    id: dialog
    objectName: "keyboardSettingsDialog"
    readonly property bool saving: keyboardSettings.isSaving

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    contentWidth: 720
    // Narrower than its content only in a window that is narrower still.
    width: Math.min(implicitWidth, Overlay.overlay.width - 32)
    contentHeight: Math.min(540, Overlay.overlay.height - 200)
    title: "Специальные символы"
    closePolicy: Popup.CloseOnEscape
    onClosed: dialog.destroy()

    KeyboardCharacterSettingsController {
        id: keyboardSettings
        objectName: "keyboardSettingsController"
        onSaved: dialog.close()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        Label {
            text: "Правила применяются только при эмуляции клавиатуры. Исходные данные в таблице, WebSocket и COM-порту не меняются."
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "windowsNote"
            text: keyboardSettings.note
            font.pixelSize: 12
            color: Material.secondaryTextColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        CheckBox {
            id: appendEnter
            objectName: "appendEnterBox"
            text: "Добавлять Enter (CR) в конце кода"
            checked: keyboardSettings.appendEnter
            enabled: !dialog.saving
            Layout.fillWidth: true
            Accessible.name: "Добавлять Enter (CR) в конце кода"
            onToggled: keyboardSettings.appendEnter = checked
            contentItem: ColumnLayout {
                spacing: 0
                Label {
                    leftPadding: appendEnter.indicator.width + appendEnter.spacing
                    text: appendEnter.text
                    Layout.fillWidth: true
                }
                Label {
                    leftPadding: appendEnter.indicator.width + appendEnter.spacing
                    text: "Используется как суффикс сканера в клавиатурном режиме"
                    font.pixelSize: 12
                    color: Material.secondaryTextColor
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }

        ListView {
            id: characters
            objectName: "characterList"
            clip: true
            spacing: 8
            model: keyboardSettings.rules
            boundsBehavior: Flickable.StopAtBounds
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical: ScrollBar {}
            delegate: KeyboardCharacterRuleBlock {
                width: characters.width - 12
                controller: keyboardSettings
                saving: dialog.saving
            }
        }

        Label {
            objectName: "saveError"
            visible: keyboardSettings.errorMessage !== ""
            text: keyboardSettings.errorMessage
            textFormat: Text.PlainText
            color: Material.color(Material.Red, Material.Shade700)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    footer: DialogFooter {
        saving: dialog.saving
        onResetClicked: keyboardSettings.reset()
        onCancelClicked: dialog.close()
        onSaveClicked: keyboardSettings.save()
    }
}
