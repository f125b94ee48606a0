import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillpost

// What the connection is doing while it is not connected.
Item {
    readonly property var connectionState: AppScope.connection.state

    Label {
        anchors.centerIn: parent
        text: "Подключаемся к серверу"
    }
}
