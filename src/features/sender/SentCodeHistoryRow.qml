import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// One row of the sent-code history: outcome icon, the code with its control characters made visible,
// status and time, the error of a failed attempt, and the repeat button (a progress indicator while this
// row's code is being sent again).
ColumnLayout {
    id: row
    required property int index
    required property string code
    required property int status
    required property string dateText
    required property bool hasError
    required property string errorText
    required property bool isRepeating
    property bool isSending: false
    signal repeatRequested()

    readonly property bool failed: status === SentCodeHistoryStatus.Failed
    readonly property color statusColor: failed ? Material.color(Material.Red) : Material.color(Material.Green)

    objectName: "historyRow" + index
    spacing: 0

    Rectangle {
        // Thin divider between rows.
        visible: row.index > 0
        color: Material.dividerColor
        implicitHeight: 1
        Layout.fillWidth: true
    }

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8

        MaterialIcon {
            icon: row.failed ? Icons.error : Icons.checkCircle
            size: 24
            color: row.statusColor
            Layout.alignment: Qt.AlignTop
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true

            TextEdit {
                id: codeText
                objectName: "historyCode"
                // Selectable, so a code can be copied; at most two lines show.
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                text: row.code
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                wrapMode: TextEdit.WrapAnywhere
                color: Material.foreground
                selectionColor: Material.accentColor
                selectedTextColor: "white"
                font.pixelSize: 15
                clip: true
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 2 * fontMetrics.lineSpacing)

                FontMetrics {
                    id: fontMetrics
                    font: codeText.font
                }
            }
            Label {
                objectName: "historyStatus"
                text: (row.failed ? "Ошибка" : "Доставлено") + " · " + row.dateText
                color: row.statusColor
                font.pixelSize: 13
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "historyError"
                visible: row.hasError
                // The relay's own words: never markup.
                textFormat: Text.PlainText
                text: row.errorText
                color: Material.secondaryTextColor
                font.pixelSize: 13
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }

        RoundButton {
            id: repeatButton
            objectName: "repeatButton"
            enabled: !row.isSending
            flat: true
            // Tonal: a light fill of the accent colour, no shadow.
            background: Rectangle {
                implicitWidth: 40
                implicitHeight: 40
                radius: width / 2
                color: Qt.rgba(repeatButton.Material.accentColor.r, repeatButton.Material.accentColor.g,
                               repeatButton.Material.accentColor.b, repeatButton.enabled ? 0.12 : 0.05)
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: repeatButton.Material.rippleColor
                    visible: repeatButton.down || repeatButton.hovered
                }
            }
            Accessible.name: "Отправить повторно"
            Accessible.onPressAction: if (enabled) clicked()
            ToolTip.text: "Отправить повторно"
            ToolTip.visible: hovered
            ToolTip.delay: 500
            Layout.alignment: Qt.AlignVCenter
            onClicked: row.repeatRequested()

            contentItem: Item {
                implicitWidth: 24
                implicitHeight: 24
                MaterialIcon {
                    anchors.centerIn: parent
                    visible: !row.isRepeating
                    icon: Icons.replay
                    size: 20
                    color: repeatButton.enabled ? Material.accentColor : Material.hintTextColor
                }
                BusyIndicator {
                    objectName: "repeatProgress"
                    anchors.centerIn: parent
                    visible: row.isRepeating
                    running: visible
                    width: 24
                    height: 24
                }
            }
        }
    }
}
