import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The serial port drop-down and its refresh button. The drop-down is made anew whenever the port list or
// the selection changes, so it always shows the receiver's selection and never a stale one.
RowLayout {
    id: panel
    required property OutputModeController controller
    readonly property ReceiverOutputNotifier receiver: controller.receiver
    readonly property bool serialMode: receiver.mode === ReceiverOutputMode.SerialPort
    readonly property var ports: receiver.availableSerialPorts
    readonly property string selected: receiver.selectedSerialPort
    readonly property string portKey: JSON.stringify([ports, selected])

    // Later, so the drop-down that asked is not replaced while its own signal runs.
    function selectPort(name) { panel.controller.selectSerialPort(name) }

    spacing: 12

    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true
        Label {
            text: "Последовательный порт"
            font.pixelSize: 12
            color: Material.secondaryTextColor
        }
        Repeater {
            model: [panel.portKey]
            ComboBox {
                objectName: "serialPortBox"
                model: panel.ports
                currentIndex: panel.ports.indexOf(panel.selected)
                displayText: currentIndex < 0 ? "Выберите порт" : currentText
                enabled: panel.serialMode && panel.ports.length > 0
                font.capitalization: Font.MixedCase
                Layout.fillWidth: true
                Accessible.name: "Последовательный порт"
                // The field that shows the choice is announced with the drop-down's name.
                Component.onCompleted: contentItem.Accessible.name = Accessible.name
                onActivated: (index) => Qt.callLater(panel.selectPort, textAt(index))
            }
        }
    }

    ReceiverIconButton {
        objectName: "refreshPortsButton"
        tonal: true
        iconCode: Icons.refresh
        toolTipText: "Обновить список портов"
        busy: panel.receiver.isRefreshingPorts
        active: panel.serialMode && !panel.receiver.isRefreshingPorts
        Layout.alignment: Qt.AlignBottom
        onClicked: panel.controller.refreshSerialPorts()
    }
}
