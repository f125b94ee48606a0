import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// Whether codes from senders that are not allowed are output, and the button that opens the list of
// allowed senders.
RowLayout {
    id: bar
    required property OutputModeController controller
    readonly property AllowedSendersNotifier allowedSenders: controller.allowedSenders
    signal listRequested()

    spacing: 4

    Switch {
        id: onlyAllowed
        objectName: "onlyAllowedSendersSwitch"
        text: "Принимать коды только от разрешённых источников"
        font.capitalization: Font.MixedCase
        Layout.fillWidth: true
        Layout.minimumWidth: 64
        checked: bar.allowedSenders ? bar.allowedSenders.onlyAllowedSenders : false
        Accessible.name: text
        // The label gives way in a narrow window; hovering then shows it whole.
        ToolTip.visible: hovered && implicitWidth > width
        ToolTip.text: text
        ToolTip.delay: 500
        // A screen reader's action does what a click does: toggled, then clicked.
        function press() {
            toggle()
            toggled()
            clicked()
        }
        Accessible.onPressAction: press()
        Accessible.onToggleAction: press()
        // The holder decides what the switch shows; its own toggling would end the binding.
        onToggled: {
            bar.controller.setOnlyAllowedSenders(checked)
            checked = Qt.binding(() => bar.allowedSenders ? bar.allowedSenders.onlyAllowedSenders : false)
        }
    }
    ReceiverIconButton {
        objectName: "allowedSendersButton"
        iconCode: Icons.group
        toolTipText: "Разрешённые источники"
        onClicked: bar.listRequested()
    }
}
