import QtQuick
import QtQuick.Controls
import QtTest
import Quillpost
import Quillpost.Camera
import QuillpostTest

// The sender's camera page: its layers and texts, both switches and their states, the aiming frame's two
// shapes, returning a code, automatic sending with its outcomes, zoom, and the camera that cannot open.
Item {
    id: root
    width: 600
    height: 900

    TestCase {
        id: testCase
        name: "QrScannerScreen"
        when: windowShown

        readonly property string retryLine: "Уберите код из кадра и наведите камеру снова."

        Component {
            id: pageComponent
            QrScannerScreen {
                anchors.fill: parent
                title: "Сканирование кода"
            }
        }

        SignalSpy {
            id: finishedSpy
            signalName: "finished"
        }

        function createPage(sender) {
            const page = createTemporaryObject(pageComponent, root, { autoSender: sender === undefined ? null : sender })
            verify(page !== null)
            finishedSpy.target = page
            finishedSpy.clear()
            return page
        }

        function part(page, name) {
            const found = findChild(page, name)
            verify(found !== null, "missing " + name)
            return found
        }

        function box(page, option) {
            return findChild(part(page, option), "optionBox")
        }

        function waitForCamera(page) {
            tryVerify(() => page.controller.scanner !== null && page.controller.scanner.isRunning, 5000)
        }

        function init() {
            CameraTestSupport.showScene("empty")
        }

        function test_layersAndTexts() {
            const page = createPage(CameraTestSupport.createSender())
            waitForCamera(page)
            compare(part(page, "pageTitle").text, "Сканирование кода")
            verify(!part(page, "cameraPlaceholder").visible)
            verify(part(page, "cameraView") !== null)
            verify(!part(page, "cameraUnavailablePanel").visible)
            const area = part(page, "cameraArea")
            verify(area.width <= 520 && area.height <= 520)
            const frame = part(page, "aimingFrame")
            compare(frame.width, Math.min(0.7 * area.width, 300))
            compare(frame.height, Math.min(0.5 * area.height, 190))
            compare(frame.radius, 20)
            compare(frame.border.width, 3)
            verify(!part(page, "dataMatrixHint").visible)
            tryCompare(part(page, "zoomBar"), "visible", true)
            verify(!part(page, "sendingOverlay").visible)
            compare(part(page, "successMark").opacity, 0)
            verify(!part(page, "errorPanel").visible)

            const onlyDataMatrix = part(page, "onlyDataMatrixOption")
            compare(box(page, "onlyDataMatrixOption").text, "Сканировать только Data Matrix")
            compare(findChild(onlyDataMatrix, "optionExplanation").text,
                    "Улучшает распознавание Data Matrix с экрана: камера ищет только этот формат и использует оптимизированные настройки.")
            const autoSend = part(page, "autoSendOption")
            compare(box(page, "autoSendOption").text, "Отправлять без подтверждения")
            compare(findChild(autoSend, "optionExplanation").text, "После распознавания код сразу отправится получателю")
            verify(!box(page, "onlyDataMatrixOption").checked && !box(page, "autoSendOption").checked)
            verify(box(page, "onlyDataMatrixOption").enabled && box(page, "autoSendOption").enabled)
            compare(part(page, "closeButton").Accessible.name, "Закрыть")
            compare(part(page, "zoomSlider").Accessible.name, "Масштаб камеры")
        }

        function test_onlyDataMatrixSwitch() {
            const page = createPage()
            waitForCamera(page)
            const area = part(page, "cameraArea")
            const frame = part(page, "aimingFrame")
            const toggle = box(page, "onlyDataMatrixOption")
            mouseClick(toggle)
            // The old camera is replaced: black placeholder, switch disabled until the new one is there.
            verify(page.controller.isRestartingCamera)
            verify(part(page, "cameraPlaceholder").visible)
            verify(!toggle.enabled)
            verify(toggle.checked)
            tryCompare(page.controller, "isRestartingCamera", false)
            verify(!part(page, "cameraPlaceholder").visible)
            verify(toggle.enabled)
            const side = Math.min(0.68 * Math.min(area.width, area.height), 320)
            tryCompare(frame, "width", side)
            tryCompare(frame, "height", side)
            const hint = part(page, "dataMatrixHint")
            verify(hint.visible)
            compare(hint.text, "Держите код в центре. Если экран бликует — немного наклоните его или уменьшите яркость.")

            mouseClick(toggle)
            tryCompare(page.controller, "isRestartingCamera", false)
            verify(!toggle.checked)
            tryCompare(frame, "width", Math.min(0.7 * area.width, 300))
            tryCompare(frame, "height", Math.min(0.5 * area.height, 190))
            verify(!hint.visible)
        }

        function test_returnsTheCodeRead() {
            const page = createPage()
            CameraTestSupport.showScene("qr:  Код 42 ")
            tryCompare(finishedSpy, "count", 1, 10000)
            compare(finishedSpy.signalArguments[0][0], true)
            compare(finishedSpy.signalArguments[0][1], "Код 42")
            verify(page.controller.hasReturnedCode)
        }

        function test_closeReturnsNothing() {
            const page = createPage()
            mouseClick(part(page, "closeButton"))
            compare(finishedSpy.count, 1)
            compare(finishedSpy.signalArguments[0][0], false)
            compare(finishedSpy.signalArguments[0][1], "")
            verify(part(page, "cameraPlaceholder").visible)
        }

        function test_autoSendShowsSuccessMark() {
            const sender = CameraTestSupport.createSender()
            const page = createPage(sender)
            mouseClick(box(page, "autoSendOption"))
            verify(page.controller.autoSend)
            CameraTestSupport.showScene("qr:A-100")
            tryCompare(part(page, "successMark"), "opacity", 1, 10000)
            compare(CameraTestSupport.sentCodes(sender), ["A-100"])
            compare(finishedSpy.count, 0)
            tryCompare(part(page, "successMark"), "opacity", 0, 10000)
            compare(CameraTestSupport.sentCodes(sender), ["A-100"])
        }

        function test_failedDeliveryShowsTwoLines() {
            const sender = CameraTestSupport.createSender("relay gone")
            const page = createPage(sender)
            mouseClick(box(page, "autoSendOption"))
            CameraTestSupport.showScene("dm:B-200")
            const panel = part(page, "errorPanel")
            tryCompare(panel, "visible", true, 10000)
            compare(part(page, "errorText").text, "Bad state: relay gone\n" + testCase.retryLine)
            compare(part(page, "successMark").opacity, 0)
            // Switching the format clears the error.
            mouseClick(box(page, "onlyDataMatrixOption"))
            verify(!panel.visible)
        }

        function test_sendingDisablesSwitches() {
            const sender = CameraTestSupport.createSender("", true)
            const page = createPage(sender)
            mouseClick(box(page, "autoSendOption"))
            CameraTestSupport.showScene("qr:C-300")
            const overlay = part(page, "sendingOverlay")
            tryCompare(overlay, "visible", true, 10000)
            verify(!box(page, "onlyDataMatrixOption").enabled)
            verify(!box(page, "autoSendOption").enabled)
            CameraTestSupport.completeDeliveries(sender)
            tryCompare(overlay, "visible", false)
            verify(box(page, "onlyDataMatrixOption").enabled)
            verify(box(page, "autoSendOption").enabled)
        }

        function test_withoutSenderNoAutomaticSending() {
            const page = createPage()
            verify(!box(page, "autoSendOption").enabled)
        }

        function test_zoomFollowsScanner() {
            const page = createPage()
            waitForCamera(page)
            const slider = part(page, "zoomSlider")
            compare(slider.value, 0)
            page.controller.scanner.setZoomScale(0.4)
            tryCompare(slider, "value", 0.4)
            mouseClick(slider, slider.width * 0.9, slider.height / 2)
            tryVerify(() => page.controller.scanner.zoomScale > 0.6)
            compare(slider.value, page.controller.scanner.zoomScale)
        }

        function test_accessibility_data() {
            return [ { tag: "camera running", scene: "empty" }, { tag: "camera unavailable", scene: "unavailable" } ]
        }

        function test_accessibility(data) {
            CameraTestSupport.showScene(data.scene)
            const page = createPage(CameraTestSupport.createSender())
            tryVerify(() => page.controller.scanner !== null
                            && (page.controller.scanner.isRunning || page.controller.scanner.isUnavailable), 5000)
            waitForRendering(page)
            compare(AccessibilityProbe.unnamedControls(page), [], "controls without an accessible name")
            compare(AccessibilityProbe.buttons(page),
                    ["Закрыть", "Сканировать только Data Matrix", "Отправлять без подтверждения"])
            // A screen reader's Press works as a click: the switch turns on, the close control closes.
            verify(AccessibilityProbe.press(page, 2))
            verify(page.controller.autoSend)
            verify(AccessibilityProbe.press(page, 0))
            compare(finishedSpy.count, 1)
            compare(finishedSpy.signalArguments[0][0], false)
        }

        function test_cameraUnavailable() {
            CameraTestSupport.showScene("unavailable")
            const page = createPage(CameraTestSupport.createSender())
            const panel = part(page, "cameraUnavailablePanel")
            tryCompare(panel, "visible", true)
            compare(part(page, "cameraUnavailableText").text,
                    "Не удалось открыть камеру. Проверьте разрешение на её использование.")
            verify(!part(page, "cameraPlaceholder").visible)
            verify(!part(page, "zoomBar").visible)
            // The switches stay usable.
            mouseClick(box(page, "autoSendOption"))
            verify(page.controller.autoSend)
            mouseClick(box(page, "onlyDataMatrixOption"))
            tryCompare(page.controller, "isRestartingCamera", false)
            verify(page.controller.onlyDataMatrix)
            tryCompare(panel, "visible", true)
            mouseClick(part(page, "closeButton"))
            compare(finishedSpy.count, 1)
            compare(finishedSpy.signalArguments[0][0], false)
        }
    }
}
