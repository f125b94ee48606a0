import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost
import Quillpost.Camera

// Zoom slider over the camera image, bound to a scanner: shown only while the scanner is initialised
// and running; it shows the scanner's zoom and passes each new value to it.
Item {
    id: control
    property CodeScanner scanner: null
    readonly property bool shown: scanner !== null && scanner.isInitialized && scanner.isRunning

    implicitHeight: 44

    Rectangle {
        objectName: "zoomBar"
        anchors.fill: parent
        visible: control.shown
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.55)

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 4

            MaterialIcon {
                icon: Icons.zoomOut
                color: "white"
            }
            Slider {
                id: slider
                objectName: "zoomSlider"
                from: 0.0
                to: 1.0
                stepSize: 0
                value: control.scanner !== null ? Math.max(0.0, Math.min(1.0, control.scanner.zoomScale)) : 0.0
                Material.accent: "white"
                Accessible.name: "Масштаб камеры"
                Layout.fillWidth: true
                onMoved: {
                    if (control.scanner !== null)
                        control.scanner.setZoomScale(slider.value)
                }
            }
            MaterialIcon {
                icon: Icons.zoomIn
                color: "white"
            }
        }
    }
}
