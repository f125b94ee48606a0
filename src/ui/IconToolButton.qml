import QtQuick
import QtQuick.Controls
import Quillpost

// A button that shows only an icon. `text` says what it does: screen readers read it, and it is the
// tooltip unless `showsToolTip` is off. A screen reader's "Press" runs it as a click does.
ToolButton {
    id: control
    property string iconCode: ""
    property bool showsToolTip: true

    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    contentItem: MaterialIcon { icon: control.iconCode }
    ToolTip.visible: showsToolTip && hovered && text !== ""
    ToolTip.text: text
}
