import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A tooltip for texts that come from outside (an endpoint's answer, a relay's error): shown as they came,
// never read as markup. The style's own tooltip interprets rich text.
ToolTip {
    id: tip
    contentItem: Text {
        objectName: "toolTipText"
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.Material.foreground
    }
}
