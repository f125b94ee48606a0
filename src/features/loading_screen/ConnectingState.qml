import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The card while an attempt runs.
ColumnLayout {
    id: card
    property int attempt: 1

    spacing: 16

    StatusHeader {
        Layout.fillWidth: true
        iconBlock: BusyIndicator {
            objectName: "connectingIndicator"
            running: true
            implicitWidth: 36
            implicitHeight: 36
        }
        title: "Подключаемся к серверу"
        body: "Попытка " + card.attempt + " из " + 3 + ". Регистрируем или авторизуем устройство\u2026"
    }
}
