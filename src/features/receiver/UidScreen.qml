import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The receiver's first screen: this device's UID as a QR code for the source's camera and as text, and
// beside it the panel that makes a phone the scanner of this receiver.
ScreenPage {
    id: page
    readonly property string uid: AppScope.connection.uid
    readonly property bool hasUid: uid.length > 0

    title: "Приёмник"
    backPath: "/start"

    Flickable {
        id: scroll
        objectName: "uidScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: (content.beside ? Math.max(card.height, phoneCard.height)
                                       : card.height + (phoneCard.visible ? gap + phoneCard.height : 0)) + 2 * gap
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        readonly property int gap: 24

        Item {
            id: content
            width: scroll.contentWidth
            height: scroll.contentHeight
            // The phone panel goes beside the UID card where both fit at their usual widths, else below it.
            readonly property bool beside: phoneCard.visible && width >= 520 + 360 + 3 * scroll.gap
            readonly property real rowWidth: beside ? card.width + scroll.gap + phoneCard.width : card.width

            Pane {
                id: card
                objectName: "uidCard"
                width: Math.min(520, parent.width - 2 * scroll.gap)
                x: (parent.width - content.rowWidth) / 2
                y: scroll.gap
                padding: 24
                background: CardBackground {}

                ColumnLayout {
                    width: card.availableWidth
                    spacing: 16

                    Label {
                        text: "Подключение источника"
                        font.pixelSize: 22
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        text: "Покажите этот QR-код устройству-источнику. В нём находится публичный UID этого устройства."
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: Material.secondaryTextColor
                        Layout.fillWidth: true
                    }

                    Rectangle {
                        objectName: "uidQrPanel"
                        visible: page.hasUid
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: qrCode.implicitWidth + 16
                        implicitHeight: qrCode.implicitHeight + 16
                        radius: 12
                        color: "white"
                        border.color: Material.dividerColor

                        UidQrCode {
                            id: qrCode
                            objectName: "uidQrCode"
                            anchors.centerIn: parent
                            text: page.uid
                            Accessible.role: Accessible.Graphic
                            Accessible.name: "QR-код публичного UID устройства"
                        }
                    }

                    TextEdit {
                        objectName: "uidText"
                        visible: page.hasUid
                        // Selectable, so the UID can be copied by hand.
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        text: "UID: " + page.uid
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        font.pixelSize: 12
                        color: Material.foreground
                        selectionColor: Material.accentColor
                        selectedTextColor: "white"
                        horizontalAlignment: TextEdit.AlignHCenter
                        wrapMode: TextEdit.WrapAnywhere
                        Layout.fillWidth: true
                    }

                    MissingUidMessage {
                        objectName: "missingUidMessage"
                        visible: !page.hasUid
                        Layout.fillWidth: true
                    }

                    IconTextButton {
                        objectName: "continueButton"
                        text: "Продолжить"
                        iconCode: Icons.arrowForward
                        highlighted: true
                        enabled: page.hasUid
                        Layout.fillWidth: true
                        onClicked: AppScope.router.go("/mode")
                    }
                }
            }

            PhoneScannerCard {
                id: phoneCard
                objectName: "phoneCard"
                visible: page.hasUid
                uid: page.uid
                width: content.beside ? Math.min(420, content.width - card.width - 3 * scroll.gap) : card.width
                // Side by side, both cards end on one line.
                height: content.beside ? Math.max(implicitHeight, card.height) : implicitHeight
                x: content.beside ? card.x + card.width + scroll.gap : card.x
                y: content.beside ? card.y : card.y + card.height + scroll.gap
            }
        }
    }
}
