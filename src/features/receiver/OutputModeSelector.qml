import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The card where the user chooses what happens to each code, and sets up the chosen output. While the
// settings load it shows only a progress line; folded, only the chosen mode.
Pane {
    id: selector
    required property OutputModeController controller
    readonly property ReceiverOutputNotifier receiver: controller.receiver
    readonly property bool supported: receiver.isOutputSupported
    readonly property string desktopOnly: "Только Windows, Linux и macOS"
    // Folded by the controller (a working mode stored) or here (below); only the user unfolds it.
    readonly property bool folded: controller.settingsFolded || foldedHere
    property bool foldedHere: false
    // The folded line shows the selected card's icon and texts.
    readonly property ModeCard chosen: noneCard.selected ? noneCard : keyboardCard.selected ? keyboardCard
                                     : serialPortCard.selected ? serialPortCard
                                     : nativeApiCard.selected ? nativeApiCard : null
    // The card folds once the chosen output works, so the received codes get the room: the mode found
    // stored when the settings come in, or the one the user picks here (for "COM-порт", once a port is
    // chosen too). "Ничего не делать" works at once: the table is all it does. -1: nothing awaited.
    property int awaitedMode: -1
    readonly property bool settingsIn: !receiver.isLoadingSettings
    property bool settled: false
    signal keyboardSettingsRequested()
    signal nativeApiSettingsRequested()

    function pick(mode) {
        awaitedMode = mode
        controller.selectMode(mode)
        foldOnceAwaitedWorks()
    }
    function foldOnceAwaitedWorks() {
        if (awaitedMode >= 0 && receiver.mode === awaitedMode
                && (awaitedMode === ReceiverOutputMode.None || receiver.isOutputAvailable))
            setFolded(true)
    }
    // The user's own fold or unfold ends the wait: a port changed in the open card leaves it open.
    function setFolded(folded) {
        awaitedMode = -1
        foldedHere = folded
        controller.settingsFolded = folded
    }
    // Once the settings are in. The controller's own first fold may come before or after this one and
    // leaves "Ничего не делать" open: the card stays folded by `foldedHere` either way.
    function settle() {
        if (settled || !settingsIn)
            return
        settled = true
        awaitedMode = receiver.mode
        foldOnceAwaitedWorks()
    }

    onSettingsInChanged: settle()
    Component.onCompleted: settle()

    Connections {
        target: selector.receiver
        function onStateChanged() { selector.foldOnceAwaitedWorks() }
    }

    padding: 16
    background: CardBackground {}
    Material.background: Material.color(Material.Grey, Material.Shade50)

    ColumnLayout {
        width: selector.availableWidth
        spacing: 12

        RowLayout {
            objectName: "settingsLoading"
            visible: selector.receiver.isLoadingSettings
            spacing: 12
            BusyIndicator {
                running: parent.visible
                implicitWidth: 28
                implicitHeight: 28
            }
            Label {
                text: "Загрузка настроек приёмника…"
                Layout.fillWidth: true
            }
        }

        RowLayout {
            visible: !selector.receiver.isLoadingSettings && !selector.folded
            spacing: 12
            Layout.fillWidth: true
            Label {
                objectName: "selectorHeading"
                text: "Что делать после получения?"
                font.pixelSize: 18
                font.weight: Font.Medium
                Layout.fillWidth: true
            }
            IconTextButton {
                objectName: "foldSettingsButton"
                text: "Свернуть"
                iconCode: Icons.expandLess
                flat: true
                onClicked: selector.setFolded(true)
            }
        }

        // Folded: the chosen mode in one line, and the way back to the choices.
        RowLayout {
            objectName: "foldedSummary"
            visible: !selector.receiver.isLoadingSettings && selector.folded
            spacing: 12
            Layout.fillWidth: true
            MaterialIcon {
                icon: selector.chosen ? selector.chosen.iconCode : ""
                color: selector.Material.primary
                Layout.leftMargin: 4
            }
            Label {
                objectName: "foldedSummaryText"
                text: selector.chosen ? selector.chosen.title : ""
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: Font.Medium
            }
            Label {
                text: selector.chosen ? selector.chosen.subtitle : ""
                textFormat: Text.PlainText
                color: selector.Material.secondaryTextColor
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            IconTextButton {
                objectName: "unfoldSettingsButton"
                text: "Изменить"
                iconCode: Icons.expandMore
                flat: true
                onClicked: selector.setFolded(false)
            }
        }

        Grid {
            id: cards
            objectName: "modeCards"
            // Four, three, two or one card per row, by the width the selector has.
            readonly property int perRow: width >= 1040 ? 4 : width >= 820 ? 3 : width >= 520 ? 2 : 1
            readonly property real cardWidth: (width - spacing * (perRow - 1)) / perRow
            visible: !selector.receiver.isLoadingSettings && !selector.folded
            columns: perRow
            spacing: 12
            Layout.fillWidth: true

            ModeCard {
                id: noneCard
                objectName: "modeCardNone"
                width: cards.cardWidth
                iconCode: Icons.inventory
                title: "Ничего не делать"
                subtitle: "Только добавить код в таблицу"
                selected: selector.receiver.mode === ReceiverOutputMode.None
                onClicked: selector.pick(ReceiverOutputMode.None)
            }
            ModeCard {
                id: keyboardCard
                objectName: "modeCardKeyboard"
                width: cards.cardWidth
                iconCode: Icons.keyboard
                title: "Клавиатура"
                subtitle: selector.supported ? "Вставить код в активное поле" : selector.desktopOnly
                selected: selector.receiver.mode === ReceiverOutputMode.Keyboard
                enabled: selector.supported
                onClicked: selector.pick(ReceiverOutputMode.Keyboard)
            }
            ModeCard {
                id: serialPortCard
                objectName: "modeCardSerialPort"
                width: cards.cardWidth
                iconCode: Icons.cable
                title: "COM-порт"
                subtitle: !selector.supported ? selector.desktopOnly
                        : selector.receiver.hasSelectedSerialPort ? "UTF-8 + CRLF, 9600 8N1"
                        : "Сначала выберите порт ниже"
                selected: selector.receiver.mode === ReceiverOutputMode.SerialPort
                enabled: selector.supported
                onClicked: selector.pick(ReceiverOutputMode.SerialPort)
            }
            ModeCard {
                id: nativeApiCard
                objectName: "modeCardNativeApi"
                width: cards.cardWidth
                iconCode: Icons.integrationInstructions
                title: "1С Native API"
                subtitle: selector.supported ? "Передать код в 1С по локальному REST" : selector.desktopOnly
                selected: selector.receiver.mode === ReceiverOutputMode.NativeApi
                enabled: selector.supported
                onClicked: selector.pick(ReceiverOutputMode.NativeApi)
            }
        }

        OutputSettingsSection {
            objectName: "settingsSection"
            visible: !selector.receiver.isLoadingSettings && selector.supported && !selector.folded
            controller: selector.controller
            Layout.fillWidth: true
            onKeyboardSettingsRequested: selector.keyboardSettingsRequested()
            onNativeApiSettingsRequested: selector.nativeApiSettingsRequested()
        }
    }
}
