import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost.Camera

// Reads the receiver's QR code for the target screen: QR codes only; the first text read closes the page
// and goes back trimmed. Opened above the target screen; `finished` closes it.
Item {
    id: page
    readonly property RecipientQrScannerController controller: controller
    signal finished(bool hasCode, string code)

    implicitWidth: 480
    implicitHeight: 800

    RecipientQrScannerController {
        id: controller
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
            title: "Сканирование QR-кода"
            Layout.fillWidth: true
            onCloseRequested: controller.close()
        }

        Label {
            objectName: "instruction"
            text: "Наведите камеру на QR-код устройства-приёмника"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.margins: 16
        }

        Item {
            id: cameraSlot
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 200

            Item {
                id: cameraArea
                objectName: "cameraArea"
                width: Math.min(520, cameraSlot.width - 32)
                height: Math.min(520, cameraSlot.height - 16)
                anchors.centerIn: parent

                CameraViewport {
                    objectName: "cameraViewport"
                    anchors.fill: parent
                    scanner: controller.scanner
                    tapToFocus: false
                }

                Rectangle {
                    objectName: "aimingFrame"
                    anchors.centerIn: parent
                    width: 240
                    height: 240
                    enabled: false
                    color: "transparent"
                    radius: 20
                    border.width: 3
                    border.color: Material.primary
                }

                RoundedCornerMask {
                    anchors.fill: parent
                    radius: 20
                    color: page.Material.backgroundColor
                }
            }
        }
    }
}
