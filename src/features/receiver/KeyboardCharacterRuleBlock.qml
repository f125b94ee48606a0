import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The rule of one special character: how it is passed on, and the key or the replacement text. The
// drop-downs are made anew when their value changes, so they always show the current rule (also after a
// reset).
Rectangle {
    id: block
    required property int index
    required property int codeUnit
    required property string title
    required property string description
    required property int actionIndex
    required property int keyIndex
    required property bool isSpecialKey
    required property bool isReplacementEditable
    required property string replacementText
    required property KeyboardCharacterSettingsController controller
    property bool saving: false
    readonly property bool wide: width - 24 >= 620

    function chooseAction(actionIndex) { block.controller.selectAction(block.codeUnit, actionIndex) }
    function chooseKey(keyIndex) { block.controller.selectSpecialKey(block.codeUnit, keyIndex) }

    implicitHeight: column.implicitHeight + 24
    radius: 8
    color: "transparent"
    border.width: 1
    border.color: Material.dividerColor

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: block.width - 24
        spacing: 4

        Label {
            objectName: "characterTitle"
            text: block.title
            font.weight: Font.Medium
        }
        Label {
            text: block.description
            font.pixelSize: 12
            color: Material.secondaryTextColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        GridLayout {
            columns: block.wide ? 2 : 1
            columnSpacing: 12
            rowSpacing: 8
            Layout.fillWidth: true
            Layout.topMargin: 4

            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Label {
                    text: "Передавать как"
                    font.pixelSize: 12
                    color: Material.secondaryTextColor
                }
                Repeater {
                    model: [block.actionIndex]
                    ComboBox {
                        objectName: "actionBox"
                        model: block.controller.actionOptions
                        currentIndex: block.actionIndex
                        enabled: !block.saving
                        font.capitalization: Font.MixedCase
                        Layout.fillWidth: true
                        Accessible.name: "Передавать как"
                        Accessible.description: block.title
                        // The field that shows the choice is announced with the drop-down's name.
                        Component.onCompleted: contentItem.Accessible.name = Accessible.name
                        delegate: MenuItem {
                            required property int index
                            required property string modelData
                            width: ListView.view ? ListView.view.width : implicitWidth
                            text: modelData
                            // Windows-only actions are listed but cannot be chosen elsewhere.
                            enabled: block.controller.actionSelectable[index] === true
                            highlighted: index === block.actionIndex
                            font.capitalization: Font.MixedCase
                        }
                        onActivated: (index) => {
                            if (block.controller.actionSelectable[index] !== true) {
                                currentIndex = block.actionIndex
                                return
                            }
                            Qt.callLater(block.chooseAction, index)
                        }
                    }
                }
            }

            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Label {
                    text: block.isSpecialKey ? "Клавиша" : "Текст замены"
                    font.pixelSize: 12
                    color: Material.secondaryTextColor
                }
                Repeater {
                    model: block.isSpecialKey ? [block.keyIndex] : []
                    ComboBox {
                        objectName: "keyBox"
                        model: block.controller.keyOptions
                        currentIndex: block.keyIndex
                        enabled: !block.saving
                        font.capitalization: Font.MixedCase
                        Layout.fillWidth: true
                        Accessible.name: "Клавиша"
                        Accessible.description: block.title
                        // The field that shows the choice is announced with the drop-down's name.
                        Component.onCompleted: contentItem.Accessible.name = Accessible.name
                        onActivated: (index) => Qt.callLater(block.chooseKey, index)
                    }
                }
                TextField {
                    objectName: "replacementField"
                    visible: !block.isSpecialKey
                    text: block.replacementText
                    placeholderText: "Например: <GS>"
                    enabled: block.isReplacementEditable && !block.saving
                    selectByMouse: true
                    Layout.fillWidth: true
                    Accessible.name: "Текст замены"
                    Accessible.description: block.title
                    onTextEdited: block.controller.setReplacementText(block.codeUnit, text)
                }
            }
        }
    }
}
