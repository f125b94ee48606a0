import QtQuick
import QtTest
import Quillpost
import QuillpostTest

// The scanner screen: its texts, the receiver line, the field's validation, failures shown under the
// send button and listed in the history card, the card's rows, the camera page and the way back.
// (The states while a code is on its way are checked against a relay in tst_scanner_screen_sending.)
Item {
    id: root
    width: 800
    height: 1400

    TestCase {
        id: testCase
        name: "ScannerScreen"
        when: windowShown

        readonly property string receiver: "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9"

        Component {
            id: screenComponent
            ScannerScreen { anchors.fill: parent }
        }

        // A camera page that returns a code as soon as it is shown.
        Component {
            id: returningPage
            Item {
                property string title
                property QtObject autoSender
                signal finished(bool hasCode, string code)
                Component.onCompleted: Qt.callLater(() => finished(true, "4600000000001"))
            }
        }

        function createScreen() {
            const screen = createTemporaryObject(screenComponent, root)
            verify(screen !== null)
            return screen
        }

        function part(screen, name) {
            const found = findChild(screen, name)
            verify(found !== null, "missing " + name)
            return found
        }

        function storedEntry(value, status, error) {
            const entry = { target_uid: testCase.receiver, value: value, sent_at: "2026-03-05T09:07:01.000Z",
                            status: status }
            if (error !== undefined)
                entry.error = error
            return entry
        }

        function init() {
            AppScope.router.go("/scanner")
            // Connected on screen, but the relay connection itself never opens in these tests.
            QmlTestSupport.setConnection("connected", "3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d", "supported")
            QmlTestSupport.selectTarget("")
            QmlTestSupport.setPreference("sender_sent_code_history_v1", undefined)
        }

        function test_texts() {
            const screen = createScreen()
            compare(part(screen, "screenTitle").text, "Источник")
            compare(part(screen, "receiverLine").text, "Получатель не выбран")
            const field = part(screen, "codeField")
            compare(field.Accessible.name, "Данные кода")
            compare(field.placeholderText, "Отсканируйте QR, Data Matrix, штрихкод или введите данные")
            verify(field.enabled)
            compare(part(screen, "cameraButton").text, "Сканировать камерой")
            compare(part(screen, "sendButton").text, "Отправить")
            compare(part(screen, "sendButton").Accessible.name, "Отправить")
            verify(!part(screen, "sendProgress").visible)
            verify(!part(screen, "successNotice").visible)
            verify(!part(screen, "errorText").visible)
            compare(part(screen, "historyCount").text, "0")
            verify(part(screen, "historyEmpty").visible)
            compare(part(screen, "historyEmpty").text, "Здесь появятся успешные и ошибочные попытки отправки.")
            verify(!part(screen, "historyRetryButton").visible)
            verify(!part(screen, "historyProgress").visible)
        }

        function test_receiverLine() {
            QmlTestSupport.selectTarget(testCase.receiver)
            compare(part(createScreen(), "receiverLine").text, "UID получателя: " + testCase.receiver)
        }

        function test_emptyFieldIsRefused() {
            QmlTestSupport.selectTarget(testCase.receiver)
            const screen = createScreen()
            part(screen, "codeField").text = "   "
            mouseClick(part(screen, "sendButton"))
            verify(part(screen, "codeError").visible)
            compare(part(screen, "codeError").text, "Введите или отсканируйте код")
            verify(!part(screen, "errorText").visible)
        }

        function test_noReceiver() {
            const screen = createScreen()
            part(screen, "codeField").text = "123"
            mouseClick(part(screen, "sendButton"))
            tryVerify(() => part(screen, "errorText").visible)
            compare(part(screen, "errorText").text, "FormatException: Сначала выберите корректный UID получателя")
            compare(part(screen, "historyCount").text, "0") // nothing recorded
        }

        function test_failedDeliveryIsShownAndListed() {
            QmlTestSupport.selectTarget(testCase.receiver)
            const screen = createScreen()
            part(screen, "codeField").text = " 0104600000000001\u001d21ABC "
            mouseClick(part(screen, "sendButton"))
            tryCompare(part(screen, "errorText"), "text", "WebSocket сейчас не авторизован")
            compare(part(screen, "codeField").text, " 0104600000000001\u001d21ABC ") // kept after a failure
            tryCompare(part(screen, "historyCount"), "text", "1")
            const row = part(screen, "historyRow0")
            compare(part(row, "historyCode").text, "0104600000000001<GS>21ABC")
            verify(part(row, "historyStatus").text.startsWith("Ошибка · "))
            compare(part(row, "historyError").text, "WebSocket сейчас не авторизован")
            verify(part(row, "historyError").visible)
            const repeat = part(row, "repeatButton")
            compare(repeat.Accessible.name, "Отправить повторно")
            compare(repeat.ToolTip.text, "Отправить повторно")
            verify(repeat.enabled)
        }

        function test_historyShowsTenRows() {
            const stored = []
            for (let i = 0; i < 12; ++i)
                stored.push(storedEntry("code " + i, i % 2 === 0 ? "delivered" : "failed",
                                        i % 2 === 0 ? undefined : "boom " + i))
            QmlTestSupport.setPreference("sender_sent_code_history_v1", JSON.stringify(stored))
            const screen = createScreen()
            compare(part(screen, "historyCount").text, "10")
            verify(part(screen, "historyRow9") !== null)
            verify(findChild(screen, "historyRow10") === null)
            const first = part(screen, "historyRow0")
            compare(part(first, "historyCode").text, "code 0")
            compare(part(first, "historyStatus").text, "Доставлено · 05.03.2026 09:07:01")
            verify(!part(first, "historyError").visible)
            const second = part(screen, "historyRow1")
            compare(part(second, "historyStatus").text, "Ошибка · 05.03.2026 09:07:01")
            compare(part(second, "historyError").text, "boom 1")
        }

        function test_cameraPage() {
            CameraTestSupport.showScene("empty") // nothing in view: the page stays open until closed
            const screen = createScreen()
            part(screen, "codeField").text = "typed"
            mouseClick(part(screen, "cameraButton"))
            const overlay = part(screen, "cameraOverlay")
            tryVerify(() => overlay.opened)
            compare(overlay.page.title, "Сканирование кода")
            verify(overlay.page.autoSender !== null)
            mouseClick(part(overlay.page, "closeButton"))
            tryVerify(() => !overlay.visible)
            compare(part(screen, "codeField").text, "typed") // closed without a code

            screen.cameraPage = returningPage
            mouseClick(part(screen, "cameraButton"))
            tryCompare(part(screen, "codeField"), "text", "4600000000001")
            verify(!part(screen, "codeError").visible)
        }

        // The camera pages come from a module loaded on first use: made once and kept; a module that is not
        // there gives no page (and the log says why), and the overlay then stays closed.
        function test_pagesFromALaterModule() {
            const page = ModuleComponents.component("Quillpost.Camera", "QrScannerScreen")
            verify(page !== null)
            compare(ModuleComponents.component("Quillpost.Camera", "QrScannerScreen"), page)
            ignoreWarning(/cannot load NoSuchPage from Quillpost.Missing/)
            const missing = ModuleComponents.component("Quillpost.Missing", "NoSuchPage")
            compare(missing, null)
            const overlay = part(createScreen(), "cameraOverlay")
            verify(!overlay.show(missing, {}))
            verify(!overlay.opened)
        }

        function test_back() {
            const screen = createScreen()
            mouseClick(part(screen, "backButton"))
            compare(AppScope.router.location, "/target")
        }
    }
}
