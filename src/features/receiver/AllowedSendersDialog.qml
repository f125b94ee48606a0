import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The allowed senders: each with its UID, a name the user may change, and removal; a sender is added by
// its UID. Every change is stored at once; the dialog is destroyed when it closes.
Dialog {
    id: dialog
    objectName: "allowedSendersDialog"

    function add() { allowedSenders.addSender(uidField.text, nameField.text) }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    contentWidth: 640
    // Narrower than its content only in a window that is narrower still.
    width: Math.min(implicitWidth, Overlay.overlay.width - 32)
    height: Math.min(implicitHeight, Overlay.overlay.height - 32)
    title: "Разрешённые источники"
    closePolicy: Popup.CloseOnEscape
    onOpened: uidField.forceActiveFocus()
    onClosed: dialog.destroy()

    AllowedSendersController {
        id: allowedSenders
        objectName: "allowedSendersController"
        onAdded: {
            uidField.text = ""
            nameField.text = ""
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        Label {
            text: "Пока включено «Принимать коды только от разрешённых источников», коды других источников попадают в таблицу как «Отклонено» и не выводятся."
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "emptyList"
            visible: allowedSenders.senders !== null && allowedSenders.senders.count === 0
            text: "Разрешённых источников пока нет"
            color: Material.secondaryTextColor
        }
        ListView {
            id: list
            objectName: "allowedSendersList"
            visible: count > 0
            model: allowedSenders.senders
            clip: true
            spacing: 4
            boundsBehavior: Flickable.StopAtBounds
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: Math.min(contentHeight, 260)
            Layout.minimumHeight: Math.min(contentHeight, 104)
            ScrollBar.vertical: ScrollBar {}

            delegate: RowLayout {
                id: senderRow
                required property string uid
                required property string name
                width: list.width - 12
                spacing: 12

                TextInput {
                    objectName: "senderUid"
                    text: senderRow.uid
                    readOnly: true
                    selectByMouse: true
                    font.pixelSize: 12
                    color: Material.foreground
                    selectionColor: Material.accentColor
                    selectedTextColor: "white"
                    Layout.preferredWidth: 270
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Accessible.description: "UID источника"
                }
                TextField {
                    objectName: "senderName"
                    text: senderRow.name
                    placeholderText: "Без названия"
                    maximumLength: 80
                    selectByMouse: true
                    Layout.fillWidth: true
                    Accessible.name: "Название источника"
                    Accessible.description: senderRow.uid
                    onEditingFinished: if (text !== senderRow.name) allowedSenders.renameSender(senderRow.uid, text)
                }
                ReceiverIconButton {
                    objectName: "removeSenderButton"
                    iconCode: Icons.deleteOutline
                    toolTipText: "Удалить источник"
                    onClicked: allowedSenders.removeSender(senderRow.uid)
                }
            }
        }

        Label {
            text: "Добавить источник"
            font.weight: Font.Medium
        }
        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            TextField {
                id: uidField
                objectName: "newSenderUid"
                placeholderText: "UID источника"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                selectByMouse: true
                Layout.preferredWidth: 300
                Accessible.name: "UID источника"
                onAccepted: dialog.add()
            }
            TextField {
                id: nameField
                objectName: "newSenderName"
                placeholderText: "Название, например «Склад 2»"
                maximumLength: 80
                selectByMouse: true
                Layout.fillWidth: true
                Accessible.name: "Название нового источника"
                onAccepted: dialog.add()
            }
            Button {
                id: addSenderButton
                objectName: "addSenderButton"
                text: "Добавить"
                highlighted: true
                font.capitalization: Font.MixedCase
                Accessible.name: text
                Accessible.onPressAction: clicked()
                onClicked: dialog.add()
                background: ButtonBackground { control: addSenderButton }
            }
        }
        Label {
            objectName: "uidError"
            visible: allowedSenders.uidError !== ""
            text: allowedSenders.uidError
            textFormat: Text.PlainText
            color: Material.color(Material.Red, Material.Shade700)
            font.pixelSize: 12
            Layout.fillWidth: true
        }
        Label {
            objectName: "saveError"
            visible: allowedSenders.errorMessage !== ""
            text: allowedSenders.errorMessage
            textFormat: Text.PlainText
            color: Material.color(Material.Red, Material.Shade700)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    footer: Pane {
        padding: 8
        leftPadding: 16
        rightPadding: 16
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            Item { Layout.fillWidth: true }
            Button {
                objectName: "doneButton"
                text: "Готово"
                flat: true
                font.capitalization: Font.MixedCase
                Accessible.name: text
                Accessible.onPressAction: clicked()
                onClicked: dialog.close()
            }
        }
    }
}
