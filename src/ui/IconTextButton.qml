import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quillpost

// A button with an icon before its text, showing the text exactly as written.
Button {
    id: control
    property string iconCode: ""
    property bool iconAfterText: false

    font.capitalization: Font.MixedCase
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 8
        layoutDirection: control.iconAfterText ? Qt.RightToLeft : Qt.LeftToRight
        Item { Layout.fillWidth: true }
        MaterialIcon {
            visible: control.iconCode !== ""
            icon: control.iconCode
            size: 18
            color: label.color
        }
        Label {
            id: label
            text: control.text
            font: control.font
            elide: Text.ElideRight
            color: !control.enabled ? control.Material.hintTextColor
                 : control.highlighted ? control.Material.primaryHighlightedTextColor
                 : control.flat ? control.Material.accentColor : control.Material.foreground
        }
        Item { Layout.fillWidth: true }
    }
}
