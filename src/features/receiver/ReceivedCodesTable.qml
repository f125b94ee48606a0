import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The received codes, newest first, in a card that scrolls both ways and is at least as wide as itself.
// Rows are made as they scroll into view, so a new code costs one row whatever the table holds.
Pane {
    id: table
    required property PacedListModel model
    property bool outputAvailable: false
    // Time, sender (a UID fits whole), code, result, actions.
    readonly property var columnWidths: [64, 224, 360, 150, 88]
    // Margins, the columns and the four gaps between them.
    readonly property real rowWidth: 16 + columnWidths.reduce((sum, width) => sum + width, 0) + 4 * 16 + 8
    signal repeatRequested(double serial)
    signal allowRequested(double serial)
    signal copyRequested(string code)

    padding: 0
    background: CardBackground {}

    ColumnLayout {
        objectName: "emptyTable"
        anchors.centerIn: parent
        visible: table.model.count === 0
        spacing: 12
        MaterialIcon {
            icon: Icons.qrCode
            size: 48
            color: Material.hintTextColor
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Ожидаем QR-коды от источника"
            color: Material.secondaryTextColor
            Layout.alignment: Qt.AlignHCenter
        }
    }

    Flickable {
        id: horizontal
        anchors.fill: parent
        visible: table.model.count > 0
        clip: true
        contentWidth: Math.max(width, table.rowWidth)
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.horizontal: ScrollBar {}

        ListView {
            id: list
            objectName: "entriesList"
            width: horizontal.contentWidth
            height: horizontal.height
            clip: true
            model: table.model
            // No current row: the view would keep the first row it made current, which moves down with every
            // code that arrives, and its highlight would chase it frame after frame long after the codes stop.
            currentIndex: -1
            // A row that leaves the view is kept for the next code rather than destroyed: at a full table each
            // code would otherwise build one row and tear down another.
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            headerPositioning: ListView.OverlayHeader
            ScrollBar.vertical: ScrollBar {}

            header: Rectangle {
                z: 2
                width: list.width
                height: 40
                color: table.Material.background
                Row {
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 16
                    Repeater {
                        model: ["Время", "От кого", "QR-код", "Результат", ""]
                        Label {
                            required property int index
                            required property string modelData
                            width: table.columnWidths[index]
                            text: modelData
                            font.weight: Font.Medium
                            renderType: Text.NativeRendering
                            color: table.Material.secondaryTextColor
                        }
                    }
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: table.Material.dividerColor
                }
            }

            delegate: ReceivedCodeRow {
                width: list.width
                outputAvailable: table.outputAvailable
                columnWidths: table.columnWidths
                onRepeatRequested: (serial) => table.repeatRequested(serial)
                onAllowRequested: (serial) => table.allowRequested(serial)
                onCopyRequested: (code) => table.copyRequested(code)
            }
        }
    }
}
