import QtQuick

// Paints the corners outside a rounded rectangle in the colour around it, so that the layers under it
// (a live camera image among them) look cut to rounded corners. It takes no pointer input.
Canvas {
    id: mask
    property real radius: 20
    property color color: "white"

    enabled: false
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onColorChanged: requestPaint()
    onRadiusChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        const w = width
        const h = height
        const r = Math.min(radius, w / 2, h / 2)
        ctx.reset()
        ctx.fillStyle = mask.color
        ctx.fillRule = Qt.OddEvenFill
        ctx.beginPath()
        ctx.rect(0, 0, w, h)
        ctx.moveTo(r, 0)
        ctx.lineTo(w - r, 0)
        ctx.arcTo(w, 0, w, r, r)
        ctx.lineTo(w, h - r)
        ctx.arcTo(w, h, w - r, h, r)
        ctx.lineTo(r, h)
        ctx.arcTo(0, h, 0, h - r, r)
        ctx.lineTo(0, r)
        ctx.arcTo(0, 0, r, 0, r)
        ctx.closePath()
        ctx.fill()
    }
}
