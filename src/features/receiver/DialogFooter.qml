import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The actions of a receiver settings dialog: reset, cancel and save (with progress while saving). All are
// disabled while a save runs.
Pane {
    id: footer
    property bool saving: false
    signal resetClicked()
    signal cancelClicked()
    signal saveClicked()

    padding: 8
    leftPadding: 16
    rightPadding: 16
    Material.elevation: 0

    RowLayout {
        anchors.fill: parent
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "resetButton"
            text: "По умолчанию"
            flat: true
            enabled: !footer.saving
            font.capitalization: Font.MixedCase
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
            onClicked: footer.resetClicked()
        }
        Button {
            objectName: "cancelButton"
            text: "Отмена"
            flat: true
            enabled: !footer.saving
            font.capitalization: Font.MixedCase
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
            onClicked: footer.cancelClicked()
        }
        Button {
            id: saveButton
            objectName: "saveButton"
            text: "Сохранить"
            highlighted: true
            enabled: !footer.saving
            font.capitalization: Font.MixedCase
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
            onClicked: footer.saveClicked()
            background: ButtonBackground { control: saveButton }
            TextMetrics {
                id: saveMetrics
                font: saveButton.font
                text: saveButton.text
            }
            contentItem: Item {
                implicitWidth: saveMetrics.advanceWidth
                implicitHeight: saveMetrics.height
                Label {
                    anchors.centerIn: parent
                    visible: !footer.saving
                    text: saveButton.text
                    font: saveButton.font
                    color: saveButton.Material.primaryHighlightedTextColor
                }
                BusyIndicator {
                    objectName: "saveProgress"
                    anchors.centerIn: parent
                    visible: footer.saving
                    running: footer.saving
                    implicitWidth: 24
                    implicitHeight: 24
                }
            }
        }
    }
}
