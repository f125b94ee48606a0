import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost
import Quillpost.Camera

// The sender's camera page: reads codes with the camera and gives back the first one, or, with
// automatic sending on, sends every new code at once and stays open. Opened above the current screen;
// `finished` closes it, with the code read if there is one.
Item {
    id: page
    property string title: ""
    // The opener's automatic sender (an AutomaticCodeSender), or null.
    property QtObject autoSender: null
    readonly property QrScannerScreenController controller: controller
    signal finished(bool hasCode, string code)

    implicitWidth: 480
    implicitHeight: 800

    QrScannerScreenController {
        id: controller
        autoSender: page.autoSender
        onFinished: (hasCode, code) => page.finished(hasCode, code)
    }

    Rectangle {
        anchors.fill: parent
        color: page.Material.backgroundColor
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        CameraPageHeader {
            Material.background: page.Material.background
            Material.foreground: page.Material.foreground
            title: page.title
            Layout.fillWidth: true
            onCloseRequested: controller.close()
        }

        Item {
            id: cameraSlot
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 200

            Item {
                id: cameraArea
                objectName: "cameraArea"
                readonly property real shortSide: Math.min(width, height)
                width: Math.min(520, cameraSlot.width - 32)
                height: Math.min(520, cameraSlot.height - 16)
                anchors.centerIn: parent

                CameraViewport {
                    objectName: "cameraViewport"
                    anchors.fill: parent
                    scanner: controller.scanner
                    showsPlaceholder: controller.scanner === null || controller.isRestartingCamera
                    tapToFocus: true
                }

                Rectangle {
                    objectName: "aimingFrame"
                    anchors.centerIn: parent
                    width: controller.onlyDataMatrix ? Math.min(0.68 * cameraArea.shortSide, 320)
                                                     : Math.min(0.7 * cameraArea.width, 300)
                    height: controller.onlyDataMatrix ? Math.min(0.68 * cameraArea.shortSide, 320)
                                                      : Math.min(0.5 * cameraArea.height, 190)
                    enabled: false
                    color: "transparent"
                    radius: 20
                    border.width: 3
                    border.color: Material.primary
                    Behavior on width { NumberAnimation { duration: 220 } }
                    Behavior on height { NumberAnimation { duration: 220 } }
                }

                Label {
                    objectName: "dataMatrixHint"
                    visible: controller.onlyDataMatrix
                    anchors.top: parent.top
                    anchors.topMargin: 12
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    text: "Держите код в центре. Если экран бликует — немного наклоните его или уменьшите яркость."
                    color: "white"
                    font.weight: Font.DemiBold
                    style: Text.Raised
                    styleColor: Qt.rgba(0, 0, 0, 0.8)
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }

                ScannerZoomControl {
                    objectName: "zoomControl"
                    visible: controller.scanner !== null
                    scanner: controller.scanner
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 10
                }

                Rectangle {
                    objectName: "sendingOverlay"
                    anchors.fill: parent
                    visible: controller.isSending
                    color: Qt.rgba(0, 0, 0, 0.25)
                    BusyIndicator {
                        anchors.centerIn: parent
                        running: parent.visible
                        Material.accent: "white"
                    }
                }

                Rectangle {
                    objectName: "successMark"
                    anchors.fill: parent
                    enabled: false
                    color: Qt.rgba(0, 0, 0, 0.25)
                    opacity: controller.isSuccessVisible ? 1.0 : 0.0
                    Behavior on opacity { NumberAnimation { duration: 180 } }
                    MaterialIcon {
                        anchors.centerIn: parent
                        icon: Icons.checkCircle
                        size: 96
                        color: "#4CAF50"
                    }
                }

                RoundedCornerMask {
                    anchors.fill: parent
                    radius: 20
                    color: page.Material.backgroundColor
                }
            }
        }

        Flickable {
            id: optionsScroll
            objectName: "optionsScroll"
            clip: true
            contentWidth: width
            contentHeight: options.implicitHeight + 24
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, page.height * 0.45)

            ColumnLayout {
                id: options
                x: (optionsScroll.width - width) / 2
                y: 8
                width: Math.min(520, optionsScroll.width - 32)
                spacing: 12

                ScannerOption {
                    objectName: "onlyDataMatrixOption"
                    text: "Сканировать только Data Matrix"
                    explanation: "Улучшает распознавание Data Matrix с экрана: камера ищет только этот формат и использует оптимизированные настройки."
                    checked: controller.onlyDataMatrix
                    enabled: !controller.isRestartingCamera && !controller.isSending
                    Layout.fillWidth: true
                    onToggled: (value) => controller.setOnlyDataMatrix(value)
                }

                ScannerOption {
                    objectName: "autoSendOption"
                    text: "Отправлять без подтверждения"
                    explanation: "После распознавания код сразу отправится получателю"
                    checked: controller.autoSend
                    enabled: !controller.isSending && controller.canSendAutomatically
                    Layout.fillWidth: true
                    onToggled: (value) => controller.setAutoSend(value)
                }

                Rectangle {
                    objectName: "errorPanel"
                    visible: controller.hasErrorText
                    radius: 12
                    color: "#F9DEDC"
                    implicitHeight: errorLabel.implicitHeight + 24
                    Layout.fillWidth: true
                    Label {
                        id: errorLabel
                        objectName: "errorText"
                        // May quote the relay: never markup.
                        textFormat: Text.PlainText
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.margins: 12
                        text: controller.errorText + "\n" + "Уберите код из кадра и наведите камеру снова."
                        color: "#410E0B"
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
            }
        }
    }
}
