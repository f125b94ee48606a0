import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// Lists the code types the product carries. No controls.
Pane {
    objectName: "supportedCodeFormatsCard"
    background: CardBackground {}
    padding: 16

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 16

        MaterialIcon {
            icon: Icons.qrCodeScanner
            size: 32
            color: Material.primary
            Layout.alignment: Qt.AlignTop
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Label {
                text: "Поддерживаемые типы кодов"
                font.pixelSize: 16
                font.bold: true
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                text: "QR Code, Data Matrix (включая GS1), EAN-8, EAN-13, UPC-A, UPC-E, Code 39, Code 93, Code 128, Codabar, ITF, PDF417 и Aztec."
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                text: "Доступность распознавания камерой зависит от платформы и возможностей устройства."
                color: Material.hintTextColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
