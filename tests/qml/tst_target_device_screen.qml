import QtQuick
import QtTest
import Quillpost
import QuillpostTest

// The target screen: its texts, validation of the UID field, continuing and going back, the recent
// receivers section, and the receiver's QR page opened above it.
Item {
    id: root
    width: 800
    height: 1000

    TestCase {
        id: testCase
        name: "TargetDeviceScreen"
        when: windowShown

        readonly property string uidA: "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9"
        readonly property string uidB: "3F2B8C1E-9A4D-4E7B-8C21-5D6F7A8B9C0D"

        Component {
            id: screenComponent
            TargetDeviceScreen { anchors.fill: parent }
        }

        // A receiver QR page that returns a text as soon as it is shown.
        Component {
            id: returningPage
            Item {
                signal finished(bool hasCode, string code)
                Component.onCompleted: Qt.callLater(() => finished(true, "  not-a-uid  "))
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

        function init() {
            AppScope.router.go("/target")
            QmlTestSupport.setConnection("connected", "3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d", "supported")
            QmlTestSupport.selectTarget("")
            QmlTestSupport.setPreference("recent_target_uids", undefined)
        }

        function test_texts() {
            const screen = createScreen()
            compare(part(screen, "screenTitle").text, "Источник")
            const field = part(screen, "uidField")
            compare(field.text, "")
            compare(field.Accessible.name, "UID получателя")
            compare(part(screen, "uidHelper").text, "UUID из QR-кода устройства-приёмника")
            compare(part(screen, "scanQrButton").text, "Сканировать QR-код")
            compare(part(screen, "continueButton").text, "Продолжить")
            verify(part(screen, "scanQrButton").enabled && part(screen, "continueButton").enabled)
            verify(!part(screen, "recentSection").visible)
            verify(findChild(screen, "recentUid0") === null)
        }

        function test_fieldShowsTheSelectedReceiver() {
            QmlTestSupport.selectTarget(testCase.uidB)
            compare(part(createScreen(), "uidField").text, testCase.uidB)
        }

        function test_continue_data() {
            return [
                { tag: "empty", typed: "", location: "/target", helper: "Введите UID устройства-получателя" },
                { tag: "not a UUID", typed: "abc", location: "/target", helper: "UID должен быть корректным UUID" },
                { tag: "blanks around", typed: "  " + testCase.uidA + " ", location: "/scanner",
                  helper: "UUID из QR-кода устройства-приёмника" },
            ]
        }

        function test_continue(data) {
            const screen = createScreen()
            const field = part(screen, "uidField")
            field.text = data.typed
            mouseClick(part(screen, "continueButton"))
            compare(AppScope.router.location, data.location)
            compare(part(screen, "uidHelper").text, data.helper)
        }

        function test_enterContinues() {
            const screen = createScreen()
            const field = part(screen, "uidField")
            field.forceActiveFocus()
            field.text = testCase.uidB
            keyClick(Qt.Key_Return)
            compare(AppScope.router.location, "/scanner")
        }

        function test_recentReceivers() {
            QmlTestSupport.setPreference("recent_target_uids", [testCase.uidB, testCase.uidA])
            const screen = createScreen()
            verify(part(screen, "recentSection").visible)
            const first = part(screen, "recentUid0")
            compare(first.Accessible.name, "Выбрать получателя " + testCase.uidB)
            verify(part(screen, "recentUid1") !== null)
            part(screen, "uidField").text = "x"
            mouseClick(part(screen, "continueButton"))
            compare(part(screen, "uidHelper").text, "UID должен быть корректным UUID")
            waitForRendering(screen) // the section's rows are laid out
            mouseClick(first)
            compare(part(screen, "uidField").text, testCase.uidB)
            compare(part(screen, "uidHelper").text, "UUID из QR-кода устройства-приёмника")
            compare(AppScope.router.location, "/target") // it does not continue by itself
        }

        function test_qrPageWithoutCamera() {
            CameraTestSupport.showScene("unavailable")
            const screen = createScreen()
            part(screen, "uidField").text = "typed"
            mouseClick(part(screen, "scanQrButton"))
            const overlay = part(screen, "qrOverlay")
            tryVerify(() => overlay.opened)
            compare(part(overlay.page, "pageTitle").text, "Сканирование QR-кода")
            // No camera here: the page says so and can still be closed.
            tryCompare(part(overlay.page, "cameraUnavailableText"), "visible", true)
            compare(part(overlay.page, "cameraUnavailableText").text,
                    "Не удалось открыть камеру. Проверьте разрешение на её использование.")
            const close = part(overlay.page, "closeButton")
            compare(close.Accessible.name, "Закрыть")
            mouseClick(close)
            tryVerify(() => !overlay.visible)
            verify(overlay.page === null)
            compare(part(screen, "uidField").text, "typed")
            CameraTestSupport.showScene("empty")
        }

        function test_qrPageReturnsAText() {
            const screen = createScreen()
            screen.recipientQrPage = returningPage
            mouseClick(part(screen, "scanQrButton"))
            tryCompare(part(screen, "uidField"), "text", "not-a-uid")
            compare(part(screen, "uidHelper").text, "UID должен быть корректным UUID")
            tryVerify(() => !part(screen, "qrOverlay").visible)
            compare(AppScope.router.location, "/target")
        }

        function test_back() {
            const screen = createScreen()
            mouseClick(part(screen, "backButton"))
            compare(AppScope.router.location, "/start")
        }
    }
}
