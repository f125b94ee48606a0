import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A switch of the camera page: a check box with its label and, under it, what it does. The box always
// shows `checked`; a click only reports the wish (`toggled`), the page decides.
ColumnLayout {
    id: option
    property string text: ""
    property string explanation: ""
    property bool checked: false
    signal toggled(bool value)

    spacing: 0

    CheckBox {
        id: box
        objectName: "optionBox"
        text: option.text
        checked: option.checked
        font.capitalization: Font.MixedCase
        Accessible.name: option.text
        // A screen reader's "Press" acts as a click does.
        Accessible.onPressAction: {
            if (!box.enabled)
                return
            box.toggle()
            box.toggled()
            box.clicked()
        }
        Layout.fillWidth: true
        onToggled: {
            option.toggled(box.checked)
            box.checked = Qt.binding(() => option.checked)
        }
    }
    Label {
        objectName: "optionExplanation"
        text: option.explanation
        color: Material.secondaryTextColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.leftMargin: box.indicator ? box.indicator.width + box.leftPadding : 0
    }
}
