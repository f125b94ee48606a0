import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtMultimedia
import Quillpost.Camera

// The live camera image of a camera page, scaled to cover the area; a black area with a progress
// indicator while there is no scanner (or the page asks for it); a panel when the camera cannot be opened.
Item {
    id: viewport
    property CodeScanner scanner: null
    property bool showsPlaceholder: scanner === null
    // A tap on the image asks the camera to focus there.
    property bool tapToFocus: false
    readonly property bool isUnavailable: scanner !== null && !showsPlaceholder && scanner.isUnavailable
    readonly property bool showsCamera: scanner !== null && !showsPlaceholder && !scanner.isUnavailable

    Rectangle {
        objectName: "cameraPlaceholder"
        anchors.fill: parent
        visible: viewport.showsPlaceholder
        color: "black"
        BusyIndicator {
            anchors.centerIn: parent
            running: parent.visible
            Material.accent: "white"
        }
    }

    Loader {
        objectName: "cameraViewLoader"
        anchors.fill: parent
        active: viewport.showsCamera
        sourceComponent: VideoOutput {
            id: view
            // The scanner this view was made for; the page replaces the whole view with the scanner.
            property CodeScanner shown: null
            objectName: "cameraView"
            fillMode: VideoOutput.PreserveAspectCrop
            Accessible.role: Accessible.Graphic
            Accessible.name: viewport.tapToFocus ? "Изображение с камеры, нажмите для фокусировки"
                                                 : "Изображение с камеры"
            Component.onCompleted: {
                shown = viewport.scanner
                shown.setView(view.videoSink)
            }
            Component.onDestruction: {
                if (shown !== null)
                    shown.clearView(view.videoSink)
            }

            TapHandler {
                enabled: viewport.tapToFocus
                onTapped: (eventPoint) => {
                    const frame = view.contentRect
                    if (view.shown !== null && frame.width > 0 && frame.height > 0)
                        view.shown.focusAt((eventPoint.position.x - frame.x) / frame.width,
                                           (eventPoint.position.y - frame.y) / frame.height)
                }
            }
        }
    }

    Rectangle {
        objectName: "cameraUnavailablePanel"
        anchors.fill: parent
        visible: viewport.isUnavailable
        // The error-container colours of the Material palette.
        color: "#F9DEDC"
        Label {
            objectName: "cameraUnavailableText"
            anchors.fill: parent
            anchors.margins: 24
            text: "Не удалось открыть камеру. Проверьте разрешение на её использование."
            color: "#410E0B"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
