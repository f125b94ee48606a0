import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A page opened full-window above the current screen, such as a camera page. `show` creates the page
// from a component with initial properties; the page ends with its signal finished(hasCode, code), and
// the overlay then closes, destroys the page and passes the result on. Escape closes it without a code.
// The overlay belongs to the screen that declares it, so closing that screen closes the page too.
Popup {
    id: overlay
    objectName: "pageOverlay"
    // The page on show, or null.
    property var page: null
    signal finished(bool hasCode, string code)

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape

    background: Rectangle { color: overlay.Material.backgroundColor }
    contentItem: Item {}

    // Opens `component` with `properties`; false while another page is open, or when there is no component
    // or it cannot be made.
    function show(component, properties) {
        if (overlay.page !== null || !component)
            return false
        const created = component.createObject(overlay.contentItem, properties ?? {})
        if (created === null)
            return false
        created.anchors.fill = overlay.contentItem
        created.finished.connect(overlay.finishPage)
        overlay.page = created
        overlay.open()
        return true
    }

    function finishPage(hasCode, code) {
        if (overlay.page === null)
            return
        const done = overlay.page
        overlay.page = null
        overlay.close()
        done.destroy()
        overlay.finished(hasCode, code)
    }

    onClosed: finishPage(false, "")
}
