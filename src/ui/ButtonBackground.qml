import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

// A button's surface in the style's colours and press ripple, without the style's elevation shadow: that
// shadow is an offscreen layer and glow shaders per button, which a software OpenGL (a virtual machine, a
// remote desktop without a GPU) keeps in memory and draws in every frame.
Rectangle {
    id: surface
    required property Button control

    implicitWidth: 64
    implicitHeight: control.Material.buttonHeight
    radius: 2
    color: !control.enabled ? control.Material.buttonDisabledColor
         : control.highlighted ? control.Material.highlightedButtonColor : control.Material.buttonColor

    Ripple {
        clipRadius: 2
        width: parent.width
        height: parent.height
        pressed: surface.control.pressed
        anchor: surface.control
        active: enabled && (surface.control.down || surface.control.visualFocus || surface.control.hovered)
        color: surface.control.flat && surface.control.highlighted ? surface.control.Material.highlightedRippleColor
                                                                   : surface.control.Material.rippleColor
    }
}
