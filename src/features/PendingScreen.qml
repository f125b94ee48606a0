import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillpost

// Stands in for a screen of a later release: title bar and back arrow only.
ScreenPage {
    Label {
        anchors.centerIn: parent
        text: "Этот экран появится в следующей версии."
    }
}
