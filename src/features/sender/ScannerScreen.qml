import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// Where the sender enters codes and sends them to the selected receiver, with the shared history of sent
// codes below.
ScreenPage {
    id: page

    // The camera page that "Сканировать камерой" opens with its title and this screen as its automatic
    // sender; any page with the properties title and autoSender and the signal finished(hasCode, code) fits.
    // Null for the camera module's own page, loaded with the camera's libraries when it first opens.
    property Component cameraPage: null

    readonly property color errorColor: Material.color(Material.Red)
    readonly property color successColor: Material.color(Material.Green)

    title: "Источник"
    backPath: "/target"

    ScannerController {
        id: controller
        objectName: "scannerController"
    }

    PageOverlay {
        id: cameraOverlay
        objectName: "cameraOverlay"
        onFinished: (hasCode, code) => controller.applyCameraResult(hasCode, code)
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.height + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            width: Math.min(640, scroll.width - 48)
            x: (scroll.width - width) / 2
            y: 24
            spacing: 16

            Pane {
                id: card
                objectName: "sendCard"
                padding: 24
                background: CardBackground {}
                Layout.fillWidth: true

                ColumnLayout {
                    width: card.availableWidth
                    spacing: 12

                    MaterialIcon {
                        icon: Icons.qrCodeScanner
                        size: 64
                        color: Material.primary
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        text: "Отправка данных кода"
                        font.pixelSize: 22
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "receiverLine"
                        text: controller.hasTarget ? "UID получателя: " + controller.targetUid : "Получатель не выбран"
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WrapAnywhere
                        Layout.fillWidth: true
                    }

                    ColumnLayout {
                        spacing: 4
                        Layout.fillWidth: true

                        Label {
                            text: codeField.Accessible.name
                            font.pixelSize: 12
                            color: controller.codeError !== "" ? page.errorColor : Material.secondaryTextColor
                        }
                        ScrollView {
                            id: codeScroll
                            // Two to five lines high; longer codes scroll.
                            readonly property real lineHeight: codeField.font.pixelSize * 1.4
                            readonly property real fieldPadding: codeField.topPadding + codeField.bottomPadding
                            Layout.fillWidth: true
                            Layout.preferredHeight: Math.max(2 * lineHeight + fieldPadding,
                                                             Math.min(codeField.implicitHeight, 5 * lineHeight + fieldPadding))

                            TextArea {
                                id: codeField
                                objectName: "codeField"
                                Accessible.name: "Данные кода"
                                placeholderText: "Отсканируйте QR, Data Matrix, штрихкод или введите данные"
                                text: controller.code
                                enabled: !controller.isSending
                                wrapMode: TextEdit.Wrap
                                selectByMouse: true
                                onTextChanged: controller.code = text

                                // Keeps following the controller once an assignment has replaced the binding.
                                Connections {
                                    target: controller
                                    function onCodeChanged() { codeField.text = controller.code }
                                }
                            }
                        }
                        Label {
                            objectName: "codeError"
                            visible: controller.codeError !== ""
                            text: controller.codeError
                            color: page.errorColor
                            font.pixelSize: 12
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }

                    IconTextButton {
                        objectName: "cameraButton"
                        text: "Сканировать камерой"
                        iconCode: Icons.photoCamera
                        enabled: !controller.isSending
                        Layout.fillWidth: true
                        onClicked: cameraOverlay.show(
                                       page.cameraPage ?? ModuleComponents.component("Quillpost.Camera", "QrScannerScreen"),
                                       { title: "Сканирование кода", autoSender: controller })
                    }

                    Button {
                        id: sendButton
                        objectName: "sendButton"
                        text: controller.isSending ? "Ждём подтверждение…" : "Отправить"
                        highlighted: true
                        enabled: !controller.isSending
                        font.capitalization: Font.MixedCase
                        Accessible.name: text
                        // A screen reader's "Press" runs the button as a click does.
                        Accessible.onPressAction: if (enabled) clicked()
                        Layout.fillWidth: true
                        onClicked: controller.requestSend()
                        background: ButtonBackground { control: sendButton }

                        contentItem: RowLayout {
                            spacing: 8
                            Item { Layout.fillWidth: true }
                            BusyIndicator {
                                objectName: "sendProgress"
                                visible: controller.isSending
                                running: visible
                                Layout.preferredWidth: 20
                                Layout.preferredHeight: 20
                            }
                            MaterialIcon {
                                visible: !controller.isSending
                                icon: Icons.send
                                size: 18
                                color: Material.primaryHighlightedTextColor
                            }
                            Label {
                                text: sendButton.text
                                font: sendButton.font
                                color: sendButton.enabled ? Material.primaryHighlightedTextColor : Material.hintTextColor
                            }
                            Item { Layout.fillWidth: true }
                        }
                    }

                    RowLayout {
                        objectName: "successNotice"
                        opacity: controller.isSuccessVisible ? 1 : 0
                        visible: opacity > 0
                        spacing: 8
                        Layout.alignment: Qt.AlignHCenter
                        Behavior on opacity { NumberAnimation { duration: 200 } }

                        MaterialIcon {
                            icon: Icons.checkCircle
                            size: 20
                            color: page.successColor
                        }
                        Label {
                            text: "Доставлено"
                            color: page.successColor
                            font.bold: true
                        }
                    }

                    Label {
                        objectName: "errorText"
                        visible: controller.hasError
                        // May quote the relay: never markup.
                        textFormat: Text.PlainText
                        text: controller.errorText
                        color: page.errorColor
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            SentCodeHistoryCard {
                objectName: "historyCard"
                phase: controller.historyPhase
                count: controller.historyCount
                rows: controller.history
                isSending: controller.isSending
                Layout.fillWidth: true
                onRepeatRequested: row => controller.requestRepeat(row)
                onRetryRequested: controller.retryHistory()
            }
        }
    }
}
