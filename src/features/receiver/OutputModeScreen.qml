import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The receiver's working screen: what to do with each code, the output's settings, and the received codes
// with the result of their output. Everything shown comes from the receiver holder.
ScreenPage {
    id: page
    readonly property ReceiverOutputNotifier receiver: modeController.receiver

    function openDialog(component) {
        const dialog = component.createObject(page)
        dialog.open()
        return dialog
    }

    title: "Приёмник"
    backPath: "/uid"

    OutputModeController {
        id: modeController
        objectName: "outputModeController"
        onNoticeRequested: (text) => AppScope.showNotice(text)
    }

    Component {
        id: keyboardDialog
        KeyboardCharacterSettingsDialog {}
    }
    Component {
        id: nativeApiDialog
        NativeApiSettingsDialog {}
    }
    Component {
        id: allowedSendersDialog
        AllowedSendersDialog {}
    }

    // Rows below the fold wait until the table comes into view: a new code would otherwise redraw the whole
    // window for nothing on screen but the count.
    Binding {
        target: modeController.shownEntries
        property: "held"
        value: content.y + table.y >= scroll.contentY + scroll.height
    }

    Flickable {
        id: scroll
        objectName: "screenScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        // The table takes the height left over, but never less than a few rows: below that the page scrolls.
        contentHeight: Math.max(height, content.implicitHeight - table.implicitHeight + 280)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: 16
            y: 16
            width: scroll.width - 32
            height: scroll.contentHeight - 32
            spacing: 16

            OutputModeSelector {
                objectName: "outputModeSelector"
                controller: modeController
                Layout.fillWidth: true
                onKeyboardSettingsRequested: page.openDialog(keyboardDialog)
                onNativeApiSettingsRequested: page.openDialog(nativeApiDialog)
            }

            ErrorBanner {
                objectName: "errorBanner"
                visible: page.receiver.hasLastError
                text: page.receiver.lastError
                Layout.fillWidth: true
                onCloseClicked: modeController.clearError()
            }

            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                Label {
                    text: "Принятые QR-коды"
                    font.pixelSize: 18
                    font.weight: Font.Medium
                }
                Label {
                    objectName: "entryCount"
                    text: modeController.shownEntries.sourceCount
                    font.pixelSize: 18
                    color: Material.secondaryTextColor
                }
                Item { Layout.fillWidth: true }
                // Its label gives way (elided) in a narrow window rather than widening the screen.
                AllowedSendersSwitch {
                    objectName: "allowedSendersSwitch"
                    controller: modeController
                    Layout.fillWidth: true
                    Layout.minimumWidth: 120
                    Layout.maximumWidth: implicitWidth
                    onListRequested: page.openDialog(allowedSendersDialog)
                }
                ReceiverIconButton {
                    objectName: "clearTableButton"
                    tonal: true
                    iconCode: Icons.deleteSweep
                    toolTipText: "Очистить таблицу"
                    active: page.receiver.entries.count > 0
                    onClicked: modeController.clearEntries()
                }
            }

            ReceivedCodesTable {
                id: table
                objectName: "receivedCodesTable"
                model: modeController.shownEntries
                outputAvailable: page.receiver.isOutputAvailable
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 240
                onRepeatRequested: (serial) => modeController.repeatOutput(serial)
                onAllowRequested: (serial) => modeController.allowSender(serial)
                onCopyRequested: (code) => modeController.copyCode(code)
            }
        }
    }
}
