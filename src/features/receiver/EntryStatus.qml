import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// A row's output status: icon and label in the status colour; the tooltip gives the error, if any.
RowLayout {
    id: status
    property int value: ReceivedQrStatus.Pending
    property string label: ""
    property string detail: ""
    readonly property color statusColor: value === ReceivedQrStatus.Pending ? Material.primary
                                       : value === ReceivedQrStatus.OutputFailed
                                         ? Material.color(Material.Red, Material.Shade700)
                                       : value === ReceivedQrStatus.Refused
                                         ? Material.color(Material.DeepOrange, Material.Shade800)
                                         : Material.color(Material.Green, Material.Shade700)

    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: label
    Accessible.description: detail

    MaterialIcon {
        objectName: "statusIcon"
        size: 18
        color: status.statusColor
        renderType: Text.NativeRendering
        icon: status.value === ReceivedQrStatus.Pending ? Icons.schedule
            : status.value === ReceivedQrStatus.Received ? Icons.checkCircleOutline
            : status.value === ReceivedQrStatus.OutputCompleted ? Icons.checkCircle
            : status.value === ReceivedQrStatus.Refused ? Icons.block
            : Icons.errorOutline
    }
    Label {
        objectName: "statusLabel"
        text: status.label
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        color: status.statusColor
        elide: Text.ElideRight
        Layout.fillWidth: true
    }

    // Made on the first hover: a tooltip is a popup of several objects, and most rows are never hovered.
    property PlainTextToolTip toolTip: null
    HoverHandler {
        id: hover
        onHoveredChanged: {
            if (hovered && !status.toolTip)
                status.toolTip = toolTipComponent.createObject(status, { parent: status })
        }
    }
    Component {
        id: toolTipComponent
        // The detail may be an error that quotes an endpoint's answer.
        PlainTextToolTip {
            objectName: "statusToolTip"
            visible: hover.hovered
            text: status.detail
            delay: 300
        }
    }
}
