import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillpost

// The place for transient notices at the bottom of the window; one notice at a time, the newest wins.
Item {
    id: area
    property alias text: label.text
    readonly property bool showing: notice.visible

    function show(message, durationMs) {
        label.text = message
        hideTimer.interval = durationMs
        notice.visible = true
        hideTimer.restart()
    }

    Connections {
        target: AppScope
        function onNoticeRequested(text, durationMs) { area.show(text, durationMs) }
    }

    Timer {
        id: hideTimer
        onTriggered: notice.visible = false
    }

    Rectangle {
        id: notice
        objectName: "transientNotice"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(label.implicitWidth + 32, area.width - 48)
        height: label.implicitHeight + 28
        radius: 4
        color: "#323232"
        Label {
            id: label
            anchors.fill: parent
            anchors.margins: 14
            color: "white"
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
        }
    }
}
