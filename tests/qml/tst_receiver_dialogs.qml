import QtQuick
import QtQuick.Controls
import QtTest
import Quillpost
import QuillpostTest

// The receiver's two settings dialogs as the output mode screen opens them: their texts, the
// Windows-only actions, reset, saving, Enter in the endpoint field, and edits kept when saving fails.
Item {
    id: root
    width: 1300
    height: 1000

    TestCase {
        id: testCase
        name: "ReceiverDialogs"
        when: windowShown

        Component {
            id: screenComponent
            OutputModeScreen {}
        }

        function part(item, name) {
            const found = findChild(item, name)
            verify(found !== null, "missing " + name)
            return found
        }

        function openScreen(mode) {
            ReceiverTestSupport.setPreference("receiver_output_mode", mode)
            const screen = createTemporaryObject(screenComponent, root, { width: 1200, height: 1000 })
            verify(screen !== null)
            tryVerify(() => ReceiverTestSupport.isReceiverRestored())
            // A working mode opens the settings card folded.
            tryVerify(() => part(screen, "foldedSummary").visible || part(screen, "modeCards").visible)
            if (part(screen, "foldedSummary").visible)
                mouseClick(part(screen, "unfoldSettingsButton"))
            tryVerify(() => part(screen, "modeCardNone").width > 0)
            return screen
        }

        function openKeyboardDialog() {
            const screen = openScreen("keyboard")
            mouseClick(part(screen, "specialCharactersButton"))
            const dialog = part(screen, "keyboardSettingsDialog")
            tryCompare(dialog, "opened", true)
            return dialog
        }

        function openEndpointDialog() {
            const screen = openScreen("nativeApi")
            mouseClick(part(screen, "endpointRow"))
            const dialog = part(screen, "nativeApiSettingsDialog")
            tryCompare(dialog, "opened", true)
            return { screen: screen, dialog: dialog }
        }

        function block(dialog, index) {
            const list = part(dialog.contentItem, "characterList")
            list.positionViewAtIndex(index, ListView.Beginning)
            list.currentIndex = index
            return list.currentItem
        }

        function init() {
            // The scope exists before any screen, as it does under the root layout.
            verify(AppScope.connection !== null)
            QmlTestSupport.setConnection("connected", "3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d", "supported")
            ReceiverTestSupport.reset("linux")
        }

        function test_keyboardDialogTexts() {
            const dialog = openKeyboardDialog()
            compare(dialog.title, "Специальные символы")
            compare(part(dialog.contentItem, "windowsNote").text,
                    "Прямой ASCII-код, функциональные клавиши и Ctrl+] доступны только в Windows-приложении.")
            const box = part(dialog.contentItem, "appendEnterBox")
            compare(box.Accessible.name, "Добавлять Enter (CR) в конце кода")
            verify(!box.checked)
            const gs = block(dialog, 4)
            compare(part(gs, "characterTitle").text, "GS · ASCII 29")
            const actions = part(gs, "actionBox")
            compare(actions.currentText, "Как есть (Unicode)")
            compare(actions.count, 8)
            // Windows-only actions are listed but cannot be chosen.
            actions.activated(4)
            wait(50)
            compare(part(block(dialog, 4), "actionBox").currentText, "Как есть (Unicode)")
            verify(part(block(dialog, 4), "replacementField").visible)
            verify(!part(block(dialog, 4), "replacementField").enabled)
            compare(part(block(dialog, 4), "replacementField").placeholderText, "Например: <GS>")
            compare(part(dialog.footer, "resetButton").text, "По умолчанию")
            compare(part(dialog.footer, "cancelButton").text, "Отмена")
            compare(part(dialog.footer, "saveButton").text, "Сохранить")
        }

        function test_specialKeyAndBackOnWindows() {
            ReceiverTestSupport.reset("windows")
            const dialog = openKeyboardDialog()
            compare(part(dialog.contentItem, "windowsNote").text,
                    "Для 1С Native API выберите для GS «Функциональная клавиша» и ту же клавишу (например F8), которая указана в драйвере 1С.")
            compare(part(block(dialog, 4), "actionBox").currentText, "ASCII-код напрямую (для 1С)")
            part(block(dialog, 4), "actionBox").activated(3)
            tryVerify(() => part(block(dialog, 4), "replacementField").enabled)
            const field = part(block(dialog, 4), "replacementField")
            field.forceActiveFocus()
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_Y)
            compare(field.text, "xy")
            part(block(dialog, 4), "actionBox").activated(4)
            tryVerify(() => findChild(block(dialog, 4), "keyBox") !== null)
            compare(part(block(dialog, 4), "keyBox").currentText, "F8")
            verify(!part(block(dialog, 4), "replacementField").visible)
            part(block(dialog, 4), "actionBox").activated(3)
            tryVerify(() => part(block(dialog, 4), "replacementField").visible)
            compare(part(block(dialog, 4), "replacementField").text, "xy")
            verify(part(block(dialog, 4), "replacementField").enabled)
        }

        function test_resetAndCancelSaveNothing() {
            ReceiverTestSupport.reset("windows")
            ReceiverTestSupport.setPreference("receiver_keyboard_character_rules_v2",
                '[{"code_unit":29,"action":"replaceWithText","replacement":"<GS>","special_key":"f8"}]')
            const dialog = openKeyboardDialog()
            compare(part(block(dialog, 4), "replacementField").text, "<GS>")
            mouseClick(part(dialog.contentItem, "appendEnterBox"))
            verify(part(dialog.contentItem, "appendEnterBox").checked)
            mouseClick(part(dialog.footer, "resetButton"))
            verify(!part(dialog.contentItem, "appendEnterBox").checked)
            compare(part(block(dialog, 4), "replacementField").text, "")
            compare(part(block(dialog, 4), "actionBox").currentText, "ASCII-код напрямую (для 1С)")
            mouseClick(part(dialog.footer, "cancelButton"))
            // Closed dialogs are destroyed, edits and all.
            tryVerify(() => findChild(root, "keyboardSettingsDialog") === null)
            verify(ReceiverTestSupport.preference("receiver_keyboard_character_rules_v2").indexOf("<GS>") >= 0)
        }

        function test_keyboardSaveFailureKeepsTheEdits() {
            ReceiverTestSupport.failWrites("receiver_keyboard_append_enter_v1")
            const dialog = openKeyboardDialog()
            mouseClick(part(dialog.contentItem, "appendEnterBox"))
            mouseClick(part(dialog.footer, "saveButton"))
            const error = part(dialog.contentItem, "saveError")
            tryCompare(error, "visible", true)
            compare(error.text, "Не удалось сохранить настройки: disk full")
            verify(dialog.opened)
            verify(part(dialog.contentItem, "appendEnterBox").checked)
            verify(part(dialog.footer, "saveButton").enabled)
            // Editing clears the message.
            mouseClick(part(dialog.contentItem, "appendEnterBox"))
            verify(!error.visible)
        }

        function test_keyboardSaveCloses() {
            const dialog = openKeyboardDialog()
            mouseClick(part(dialog.contentItem, "appendEnterBox"))
            mouseClick(part(dialog.footer, "saveButton"))
            tryVerify(() => findChild(root, "keyboardSettingsDialog") === null)
            compare(ReceiverTestSupport.preference("receiver_keyboard_character_rules_v2").length > 0, true)
        }

        function test_endpointDialog() {
            const opened = openEndpointDialog()
            const dialog = opened.dialog
            compare(dialog.title, "1С Native API")
            const field = part(dialog.contentItem, "endpointField")
            compare(field.text, "http://127.0.0.1:17681/scan")
            compare(field.Accessible.name, "REST endpoint")
            compare(field.placeholderText, "http://127.0.0.1:17681/scan")
            tryVerify(() => field.activeFocus)

            field.selectAll()
            keySequence("Ctrl+X")
            for (const key of "127.0.0.1:17681")
                keyClick(key)
            keyClick(Qt.Key_Return)
            const validation = part(dialog.contentItem, "validationError")
            tryCompare(validation, "visible", true)
            compare(validation.text, "Укажите HTTP-адрес, например http://127.0.0.1:17681/scan")
            verify(dialog.opened)

            field.text = "http://127.0.0.1:0/scan"
            mouseClick(part(dialog.footer, "saveButton"))
            compare(validation.text, "Порт должен быть в диапазоне 1–65535")

            mouseClick(part(dialog.footer, "resetButton"))
            compare(field.text, "http://127.0.0.1:17681/scan")
            field.text = "http://127.0.0.1:17681"
            field.forceActiveFocus()
            keyClick(Qt.Key_Enter)
            tryVerify(() => findChild(root, "nativeApiSettingsDialog") === null)
            tryCompare(part(opened.screen, "endpointText"), "text", "http://127.0.0.1:17681/scan")
            compare(ReceiverTestSupport.preference("receiver_native_api_endpoint_v1"), "http://127.0.0.1:17681/scan")
        }

        function test_endpointSaveFailureKeepsTheDialog() {
            ReceiverTestSupport.failWrites("receiver_native_api_endpoint_v1")
            const dialog = openEndpointDialog().dialog
            const field = part(dialog.contentItem, "endpointField")
            field.text = "http://localhost:9000"
            mouseClick(part(dialog.footer, "saveButton"))
            const error = part(dialog.contentItem, "saveError")
            tryCompare(error, "visible", true)
            compare(error.text, "Не удалось сохранить адрес: disk full")
            compare(field.text, "http://localhost:9000")
            verify(field.enabled)
            verify(dialog.opened)
        }
    }
}
