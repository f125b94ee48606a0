import QtQuick
import QtQuick.Controls.Material

// A card's surface, outlined rather than lifted by the style's elevation shadow. That shadow is an offscreen
// layer and a glow shader over the card's whole area, drawn again in every frame of the window: with a
// software OpenGL (a virtual machine, a remote desktop without a GPU) one large card's shadow costs more
// than the rest of a frame.
Rectangle {
    color: Material.backgroundColor
    radius: 4
    border.width: 1
    border.color: Material.dividerColor
}
