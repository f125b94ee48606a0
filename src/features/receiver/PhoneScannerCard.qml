import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The UID screen's panel for phones: the web form's link for this receiver, as a QR code for the phone's
// camera app and as text to open in the phone's browser.
Pane {
    id: card
    property string uid: ""
    readonly property string link: formLink.link

    padding: 24
    background: CardBackground {}

    PhoneFormLink {
        id: formLink
        uid: card.uid
    }

    ColumnLayout {
        width: card.availableWidth
        spacing: 16

        Label {
            text: "Телефон как сканер"
            font.pixelSize: 22
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            text: "Наведите камеру телефона на код или откройте ссылку в браузере телефона:"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Material.secondaryTextColor
            Layout.fillWidth: true
        }

        Rectangle {
            objectName: "phoneQrPanel"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: phoneQrCode.implicitWidth + 16
            implicitHeight: phoneQrCode.implicitHeight + 16
            radius: 12
            color: "white"
            border.color: Material.dividerColor

            UidQrCode {
                id: phoneQrCode
                objectName: "phoneQrCode"
                anchors.centerIn: parent
                text: card.link
                Accessible.role: Accessible.Graphic
                Accessible.name: "QR-код ссылки для телефона"
            }
        }

        TextEdit {
            objectName: "phoneLinkText"
            // Selectable, so the link can be copied by hand; it holds the relay's UID, so plain text only.
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            text: card.link
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: 14
            color: Material.foreground
            selectionColor: Material.accentColor
            selectedTextColor: "white"
            horizontalAlignment: TextEdit.AlignHCenter
            wrapMode: TextEdit.WrapAnywhere
            Layout.fillWidth: true
        }
    }
}
