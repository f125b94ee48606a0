import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The sender's first screen: names the receiver by its UID (typed, a recent one, or read from its QR
// code) and goes on to the scanner screen.
ScreenPage {
    id: page

    // The receiver's QR page that "Сканировать QR-код" opens; any page with the signal
    // finished(hasCode, code) fits. Null for the camera module's own page, loaded with the camera's
    // libraries when it first opens.
    property Component recipientQrPage: null

    title: "Источник"
    backPath: "/start"

    TargetDeviceController {
        id: controller
        objectName: "targetDeviceController"
    }

    PageOverlay {
        id: qrOverlay
        objectName: "qrOverlay"
        onFinished: (hasCode, code) => controller.applyScannedUid(hasCode, code)
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: card.height + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Pane {
            id: card
            objectName: "targetCard"
            width: Math.min(560, scroll.width - 48)
            x: (scroll.width - width) / 2
            y: 24
            padding: 24
            background: CardBackground {}

            ColumnLayout {
                width: card.availableWidth
                spacing: 16

                MaterialIcon {
                    icon: Icons.sendToMobile
                    size: 64
                    color: Material.primary
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    text: "Кому отправлять данные?"
                    font.pixelSize: 22
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    text: "Введите публичный UID устройства-приёмника или отсканируйте его QR-код."
                    color: Material.secondaryTextColor
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }

                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true

                    Label {
                        text: uidField.Accessible.name
                        font.pixelSize: 12
                        color: controller.uidError !== "" ? Material.color(Material.Red) : Material.secondaryTextColor
                    }
                    TextField {
                        id: uidField
                        objectName: "uidField"
                        Accessible.name: "UID получателя"
                        text: controller.uidText
                        leftPadding: 36
                        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                        selectByMouse: true
                        Layout.fillWidth: true
                        onTextChanged: controller.uidText = text
                        onAccepted: controller.continueToScanner()

                        // Keeps following the controller once an assignment has replaced the binding.
                        Connections {
                            target: controller
                            function onUidTextChanged() { uidField.text = controller.uidText }
                        }

                        MaterialIcon {
                            icon: Icons.badge
                            size: 20
                            color: Material.secondaryTextColor
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    Label {
                        objectName: "uidHelper"
                        // The validation message takes the place of the helper line.
                        text: controller.uidError !== "" ? controller.uidError : "UUID из QR-кода устройства-приёмника"
                        color: controller.uidError !== "" ? Material.color(Material.Red) : Material.hintTextColor
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }

                IconTextButton {
                    objectName: "scanQrButton"
                    text: "Сканировать QR-код"
                    iconCode: Icons.qrCodeScanner
                    Layout.fillWidth: true
                    onClicked: qrOverlay.show(page.recipientQrPage
                                              ?? ModuleComponents.component("Quillpost.Camera", "RecipientQrScannerScreen"),
                                              {})
                }
                IconTextButton {
                    objectName: "continueButton"
                    text: "Продолжить"
                    iconCode: Icons.arrowForward
                    highlighted: true
                    Layout.fillWidth: true
                    onClicked: controller.continueToScanner()
                }

                ColumnLayout {
                    objectName: "recentSection"
                    visible: controller.showsRecentUids
                    spacing: 4
                    Layout.fillWidth: true
                    Layout.topMargin: 8

                    Label {
                        text: "Последние получатели"
                        font.pixelSize: 16
                        font.bold: true
                        Layout.fillWidth: true
                    }
                    Repeater {
                        model: controller.recentUids
                        delegate: Button {
                            id: recentButton
                            required property int index
                            required property string uid
                            objectName: "recentUid" + index
                            flat: true
                            font.capitalization: Font.MixedCase
                            Accessible.name: "Выбрать получателя " + uid
                            Accessible.onPressAction: if (enabled) clicked()
                            Layout.fillWidth: true
                            onClicked: controller.selectRecentUid(uid)
                            contentItem: RowLayout {
                                spacing: 12
                                MaterialIcon {
                                    icon: Icons.history
                                    size: 20
                                    color: Material.secondaryTextColor
                                }
                                Label {
                                    text: recentButton.uid
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    Layout.fillWidth: true
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
