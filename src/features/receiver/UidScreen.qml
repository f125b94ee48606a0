import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The receiver's first screen: this device's UID as a QR code for the source's camera and as text.
ScreenPage {
    id: page
    readonly property string uid: AppScope.connection.uid
    readonly property bool hasUid: uid.length > 0

    title: "Приёмник"
    backPath: "/start"

    Flickable {
        id: scroll
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: card.height + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Item {
            width: scroll.contentWidth
            height: scroll.contentHeight

            Pane {
                id: card
                objectName: "uidCard"
                width: Math.min(520, parent.width - 48)
                x: (parent.width - width) / 2
                y: 24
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
        }
    }
}
