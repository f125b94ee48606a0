import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// One choice of the output mode: icon, title and subtitle; filled and bordered in the primary colour with
// a check mark while selected; dimmed and inert while disabled.
AbstractButton {
    id: card
    property string iconCode: ""
    property string title: ""
    property string subtitle: ""
    property bool selected: false
    readonly property color dimmedText: Qt.rgba(Material.foreground.r, Material.foreground.g,
                                                Material.foreground.b, 0.38)

    // A fixed height: the subtitle wraps within it (two lines at most), so the height never feeds back into
    // the wrapping width.
    implicitHeight: 72
    topPadding: 8
    bottomPadding: 8
    leftPadding: 12
    rightPadding: 12
    checked: selected
    hoverEnabled: true
    Accessible.role: Accessible.RadioButton
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.onPressAction: if (enabled) clicked()

    background: Rectangle {
        radius: 12
        color: card.selected ? Qt.rgba(card.Material.primary.r, card.Material.primary.g, card.Material.primary.b, 0.12)
                             : card.hovered && card.enabled ? Material.color(Material.Grey, Material.Shade200)
                                                            : Material.color(Material.Grey, Material.Shade100)
        border.width: card.selected ? 2 : 1
        border.color: card.selected ? card.Material.primary : card.Material.dividerColor
        Behavior on color { ColorAnimation { duration: 200 } }
        Behavior on border.color { ColorAnimation { duration: 200 } }
    }

    contentItem: RowLayout {
        spacing: 12
        MaterialIcon {
            icon: card.iconCode
            color: card.enabled ? card.Material.primary : card.dimmedText
            Layout.leftMargin: 4
            Behavior on color { ColorAnimation { duration: 200 } }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                objectName: "modeCardTitle"
                text: card.title
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.Medium
                color: card.enabled ? card.Material.foreground : card.dimmedText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "modeCardSubtitle"
                text: card.subtitle
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: card.enabled ? card.Material.secondaryTextColor : card.dimmedText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        MaterialIcon {
            objectName: "modeCardCheck"
            visible: card.selected
            icon: Icons.checkCircle
            color: card.Material.primary
        }
    }
}
