import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillpost

// One row of the received codes table: time, sender (its name where the user gave one), code (selectable),
// status, repeat (or, for a refused code, allowing its sender) and copy. The table's texts are drawn as the
// system draws text rather than from distance fields: with a software OpenGL (a virtual machine, a remote
// desktop without a GPU) those cost a shader per pixel, and a screen of rows took half of every frame.
Item {
    id: row
    required property int index
    required property string entryId
    // The receiver's own number of the row: the buttons name the row by it, never by the sender's id.
    required property double serial
    required property string from
    required property string senderName
    required property string qrCode
    required property string visibleQrCode
    required property string time
    required property int status
    required property string statusText
    required property string statusDetail
    property bool outputAvailable: false
    property var columnWidths: []
    signal repeatRequested(double serial)
    signal allowRequested(double serial)
    signal copyRequested(string code)

    implicitHeight: Math.max(48, codeText.height + 16)

    // Kept by the view for another code: a selection belongs to the code it was made in.
    ListView.onReused: {
        fromText.deselect()
        codeText.deselect()
    }

    Row {
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 16

        Label {
            objectName: "timeText"
            width: row.columnWidths[0]
            anchors.verticalCenter: parent.verticalCenter
            text: row.time
            renderType: Text.NativeRendering
        }
        // One line that scrolls while selecting, for UIDs wider than the column.
        TextInput {
            id: fromText
            objectName: "fromText"
            width: row.columnWidths[1]
            anchors.verticalCenter: parent.verticalCenter
            text: row.senderName !== "" ? row.senderName : row.from
            readOnly: true
            selectByMouse: true
            renderType: TextInput.NativeRendering
            autoScroll: true
            // Clipped only when it overflows: a clip of its own stops the row's texts from being drawn
            // together with the other rows', and a UID fits.
            clip: contentWidth > width
            font.letterSpacing: -0.3
            // Start of the UID in view, not its end.
            onTextChanged: cursorPosition = 0
            Component.onCompleted: cursorPosition = 0
            color: Material.foreground
            selectionColor: Material.accentColor
            selectedTextColor: "white"
            font.pixelSize: row.senderName !== "" ? 13 : 11
            Accessible.name: "От кого"
            Accessible.description: row.from
            HoverHandler { id: fromHover }
            ToolTip.visible: fromHover.hovered && row.senderName !== ""
            ToolTip.text: row.from
            ToolTip.delay: 500
        }
        TextEdit {
            id: codeText
            objectName: "codeText"
            readonly property real lineHeight: fontMetrics.lineSpacing
            width: row.columnWidths[2]
            // At most two lines.
            height: Math.min(contentHeight, 2 * lineHeight)
            anchors.verticalCenter: parent.verticalCenter
            // Control characters marked: a code may hold any, and shown raw some reorder the row.
            text: row.visibleQrCode
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            renderType: TextEdit.NativeRendering
            wrapMode: TextEdit.Wrap
            // Only a code longer than two lines is cut (see the sender's column).
            clip: contentHeight > height
            color: Material.foreground
            selectionColor: Material.accentColor
            selectedTextColor: "white"
            // Read out as the code itself, as the sender's history does; the column says what it is.
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.description: "QR-код"
            FontMetrics { id: fontMetrics; font: codeText.font }
        }
        EntryStatus {
            objectName: "entryStatus"
            width: row.columnWidths[3]
            anchors.verticalCenter: parent.verticalCenter
            value: row.status
            label: row.statusText
            detail: row.statusDetail
        }
        Row {
            width: row.columnWidths[4]
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0
            ReceiverIconButton {
                objectName: "allowSenderButton"
                visible: row.status === ReceivedQrStatus.Refused
                iconCode: Icons.personAdd
                iconSize: 18
                toolTipText: "Разрешить источник"
                onClicked: row.allowRequested(row.serial)
            }
            ReceiverIconButton {
                objectName: "repeatButton"
                visible: row.status !== ReceivedQrStatus.Refused
                iconCode: Icons.replay
                iconSize: 18
                toolTipText: row.outputAvailable ? "Повторить вывод" : "Сначала выберите режим вывода"
                active: row.outputAvailable && row.status !== ReceivedQrStatus.Pending
                onClicked: row.repeatRequested(row.serial)
            }
            ReceiverIconButton {
                objectName: "copyButton"
                iconCode: Icons.contentCopy
                iconSize: 18
                toolTipText: "Скопировать QR-код"
                onClicked: row.copyRequested(row.qrCode)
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
