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
    // A KeyboardCharacterAction and a Key.
    required property int action
    required property int specialKey
    required property bool isSpecialKey
    required property bool isReplacementEditable
    required property string replacementText
    required property KeyboardCharacterSettingsController controller
    property bool saving: false
    readonly property bool wide: width - 24 >= 620

    function chooseAction(action) { block.controller.selectAction(block.codeUnit, action) }
    function chooseKey(key) { block.controller.selectSpecialKey(block.codeUnit, key) }
    // The place of `value` among the offered options ({value, text}).
    function optionIndex(options, value) {
        for (let i = 0; i < options.length; ++i)
            if (options[i].value === value)
                return i
        return -1
    }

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
                    model: [block.action]
                    ComboBox {
                        id: actionBox
                        objectName: "actionBox"
                        readonly property var options: block.controller.actionOptions
                        model: options
                        textRole: "text"
                        currentIndex: block.optionIndex(options, block.action)
                        enabled: !block.saving
                        font.capitalization: Font.MixedCase
                        Layout.fillWidth: true
                        Accessible.name: "Передавать как"
                        Accessible.description: block.title
                        // The field that shows the choice is announced with the drop-down's name.
                        Component.onCompleted: contentItem.Accessible.name = Accessible.name
                        delegate: MenuItem {
                            required property int index
                            required property var modelData
                            width: ListView.view ? ListView.view.width : implicitWidth
                            text: modelData.text
                            // Windows-only actions are listed but cannot be chosen elsewhere.
                            enabled: modelData.enabled
                            highlighted: index === actionBox.currentIndex
                            font.capitalization: Font.MixedCase
                        }
                        onActivated: (index) => {
                            if (!options[index].enabled) {
                                currentIndex = block.optionIndex(options, block.action)
                                return
                            }
                            Qt.callLater(block.chooseAction, options[index].value)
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
                    model: block.isSpecialKey ? [block.specialKey] : []
                    ComboBox {
                        objectName: "keyBox"
                        readonly property var options: block.controller.keyOptions
                        model: options
                        textRole: "text"
                        currentIndex: block.optionIndex(options, block.specialKey)
                        enabled: !block.saving
                        font.capitalization: Font.MixedCase
                        Layout.fillWidth: true
                        Accessible.name: "Клавиша"
                        Accessible.description: block.title
                        // The field that shows the choice is announced with the drop-down's name.
                        Component.onCompleted: contentItem.Accessible.name = Accessible.name
                        onActivated: (index) => Qt.callLater(block.chooseKey, options[index].value)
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
