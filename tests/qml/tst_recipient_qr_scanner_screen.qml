import QtQuick
import QtTest
import Quillpost
import Quillpost.Camera
import QuillpostTest

// The receiver-QR page: its texts and square frame, the first QR text returned trimmed, closing without a
// result, and the camera that cannot open.
Item {
    id: root
    width: 600
    height: 900

    TestCase {
        name: "RecipientQrScannerScreen"
        when: windowShown

        Component {
            id: pageComponent
            RecipientQrScannerScreen { anchors.fill: parent }
        }

        SignalSpy {
            id: finishedSpy
            signalName: "finished"
        }

        function createPage() {
            const page = createTemporaryObject(pageComponent, root)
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

        function init() {
            CameraTestSupport.showScene("empty")
        }

        function test_layout() {
            const page = createPage()
            compare(part(page, "pageTitle").text, "Сканирование QR-кода")
            compare(part(page, "instruction").text, "Наведите камеру на QR-код устройства-приёмника")
            const area = part(page, "cameraArea")
            verify(area.width <= 520 && area.height <= 520)
            const frame = part(page, "aimingFrame")
            compare(frame.width, 240)
            compare(frame.height, 240)
            compare(frame.border.width, 3)
            compare(frame.radius, 20)
            tryVerify(() => page.controller.scanner !== null && page.controller.scanner.isRunning, 5000)
            verify(!part(page, "cameraUnavailablePanel").visible)
        }

        function test_returnsTrimmedText() {
            const page = createPage()
            CameraTestSupport.showScene("qr:  0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9 ")
            tryCompare(finishedSpy, "count", 1, 10000)
            compare(finishedSpy.signalArguments[0][0], true)
            compare(finishedSpy.signalArguments[0][1], "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")
            verify(page.controller.hasReturnedCode)
        }

        function test_closeReturnsNothing() {
            const page = createPage()
            mouseClick(part(page, "closeButton"))
            compare(finishedSpy.count, 1)
            compare(finishedSpy.signalArguments[0][0], false)
            compare(finishedSpy.signalArguments[0][1], "")
        }

        function test_accessibility() {
            const page = createPage()
            waitForRendering(page)
            compare(AccessibilityProbe.unnamedControls(page), [], "controls without an accessible name")
            compare(AccessibilityProbe.buttons(page), ["Закрыть"])
            verify(AccessibilityProbe.press(page, 0))
            compare(finishedSpy.count, 1)
            compare(finishedSpy.signalArguments[0][0], false)
        }

        function test_cameraUnavailable() {
            CameraTestSupport.showScene("unavailable")
            const page = createPage()
            const panel = part(page, "cameraUnavailablePanel")
            tryCompare(panel, "visible", true)
            compare(part(page, "cameraUnavailableText").text,
                    "Не удалось открыть камеру. Проверьте разрешение на её использование.")
            mouseClick(part(page, "closeButton"))
            compare(finishedSpy.count, 1)
            compare(finishedSpy.signalArguments[0][0], false)
        }
    }
}
