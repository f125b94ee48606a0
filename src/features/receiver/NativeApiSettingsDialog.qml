import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// Edits the address of the 1С component's REST endpoint. Nothing changes until "Сохранить"; the dialog is
// destroyed when it closes.
Dialog {
    id: dialog
    objectName: "nativeApiSettingsDialog"
    readonly property bool saving: endpointSettings.isSaving

    function save() { endpointSettings.save(field.text) }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    contentWidth: 560
    // Narrower than its content only in a window that is narrower still.
    width: Math.min(implicitWidth, Overlay.overlay.width - 32)
    title: "1С Native API"
    closePolicy: Popup.CloseOnEscape
    onOpened: field.forceActiveFocus()
    onClosed: dialog.destroy()

    NativeApiSettingsController {
        id: endpointSettings
        objectName: "nativeApiSettingsController"
        onSaved: dialog.close()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        Label {
            text: "Адрес должен указывать на REST-сервер компоненты Quillpost. Порт должен совпадать со свойством Port компоненты в 1С."
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            text: "REST endpoint"
            font.pixelSize: 12
            color: Material.secondaryTextColor
        }
        TextField {
            id: field
            objectName: "endpointField"
            text: endpointSettings.initialEndpoint
            placeholderText: "http://127.0.0.1:17681/scan"
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            enabled: !dialog.saving
            selectByMouse: true
            Layout.fillWidth: true
            Accessible.name: "REST endpoint"
            onAccepted: dialog.save()
        }
        Label {
            objectName: "validationError"
            visible: endpointSettings.validationError !== ""
            text: endpointSettings.validationError
            textFormat: Text.PlainText
            color: Material.color(Material.Red, Material.Shade700)
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            text: "Если указать только адрес и порт, путь /scan добавится автоматически."
            font.pixelSize: 12
            color: Material.secondaryTextColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "saveError"
            visible: endpointSettings.errorMessage !== ""
            text: endpointSettings.errorMessage
            textFormat: Text.PlainText
            color: Material.color(Material.Red, Material.Shade700)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    footer: DialogFooter {
        saving: dialog.saving
        onResetClicked: field.text = endpointSettings.defaultEndpoint
        onCancelClicked: dialog.close()
        onSaveClicked: dialog.save()
    }
}
