import QtQuick
import QtQuick.Controls

// An icon of the Material Icons font, given by code point (names would be capitalised by buttons).
Label {
    property string icon: ""
    property int size: 24

    text: icon
    font.family: "Material Icons"
    font.pixelSize: size
    font.capitalization: Font.MixedCase
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
