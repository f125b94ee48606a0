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
    readonly property color contentColor: !enabled ? Material.hintTextColor
                                        : highlighted ? Material.primaryHighlightedTextColor
                                        : flat ? Material.accentColor : Material.foreground

    font.capitalization: Font.MixedCase
    background: ButtonBackground { control: control }
    Accessible.name: text
    // A screen reader's "Press" runs the button as a click does.
    Accessible.onPressAction: if (enabled) clicked()

    contentItem: RowLayout {
        spacing: 8
        layoutDirection: control.iconAfterText ? Qt.RightToLeft : Qt.LeftToRight
        Item { Layout.fillWidth: true }
        MaterialIcon {
            visible: control.iconCode !== ""
            icon: control.iconCode
            size: 18
            color: control.contentColor
        }
        Label {
            text: control.text
            font: control.font
            elide: Text.ElideRight
            color: control.contentColor
        }
        Item { Layout.fillWidth: true }
    }
}
