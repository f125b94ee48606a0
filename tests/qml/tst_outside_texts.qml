import QtQuick
import QtQuick.Controls
import QtTest
import Quillpost
import Quillpost.Camera
import QuillpostTest

// Texts that come from outside (the relay's errors, an endpoint's answer quoted in an output error) are
// shown as they came: tags stay text, never bold type or an image.
Item {
    id: root
    width: 1300
    height: 1000

    // The width the text takes as plain text, to compare the labels with.
    Text {
        id: plain
        textFormat: Text.PlainText
    }

    TestCase {
        id: testCase
        name: "OutsideTexts"
        when: windowShown

        readonly property string markup: "<b>x</b><img src=\"http://127.0.0.1:9/x.png\">"

        Component {
            id: scannerComponent
            ScannerScreen { anchors.fill: parent }
        }
        Component {
            id: cameraComponent
            QrScannerScreen {
                anchors.fill: parent
                title: "Сканирование кода"
            }
        }
        Component {
            id: outputModeComponent
            OutputModeScreen { width: 1200; height: 1000 }
        }

        function part(item, name) {
            tryVerify(() => findChild(item, name) !== null, 5000, "missing " + name)
            return findChild(item, name)
        }

        // Rich text would draw a bold "x" and an image where the tags are, so its lines would be shorter
        // than those of the same text laid out as plain text in the same width.
        function verifyShownLiterally(label, text) {
            compare(label.text, text)
            compare(label.textFormat, Text.PlainText)
            plain.font = label.font
            plain.wrapMode = label.wrapMode
            plain.width = label.width
            plain.text = text
            fuzzyCompare(label.contentWidth, plain.contentWidth, 1)
            fuzzyCompare(label.contentHeight, plain.contentHeight, 1)
        }

        function init() {
            QmlTestSupport.setConnection("connected", "3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d", "supported")
        }

        function test_relayErrorInTheHistory() {
            const entry = { target_uid: "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9", value: "A",
                            sent_at: "2026-03-05T09:07:01.000Z", status: "failed", error: testCase.markup }
            QmlTestSupport.setPreference("sender_sent_code_history_v1", JSON.stringify([entry]))
            const screen = createTemporaryObject(scannerComponent, root)
            verifyShownLiterally(part(part(screen, "historyRow0"), "historyError"), testCase.markup)
            QmlTestSupport.setPreference("sender_sent_code_history_v1", undefined)
        }

        function test_deliveryErrorUnderTheSendButton() {
            AppScope.router.go("/scanner")
            const screen = createTemporaryObject(scannerComponent, root)
            const label = part(screen, "errorText")
            // The scanner's failures quote the relay; here the text is put in place directly.
            label.text = testCase.markup
            verifyShownLiterally(label, testCase.markup)
        }

        function test_deliveryErrorOnTheCameraPage() {
            const page = createTemporaryObject(cameraComponent, root,
                                               { autoSender: CameraTestSupport.createSender(testCase.markup) })
            tryVerify(() => page.controller.scanner !== null && page.controller.scanner.isRunning, 5000)
            mouseClick(findChild(part(page, "autoSendOption"), "optionBox"))
            CameraTestSupport.showScene("qr:A-1")
            tryCompare(part(page, "errorPanel"), "visible", true, 10000)
            verifyShownLiterally(part(page, "errorText"),
                                 "Bad state: " + testCase.markup + "\nУберите код из кадра и наведите камеру снова.")
            CameraTestSupport.showScene("empty")
        }

        function test_outputErrorInTheStatusToolTip() {
            ReceiverTestSupport.reset("linux")
            ReceiverTestSupport.setPreference("receiver_output_mode", "nativeApi")
            ReceiverTestSupport.failOutput("A", testCase.markup)
            const screen = createTemporaryObject(outputModeComponent, root)
            tryVerify(() => ReceiverTestSupport.isReceiverRestored())
            ReceiverTestSupport.deliver("m-1", "A")
            tryCompare(part(screen, "statusLabel"), "text", "Ошибка")
            const status = part(screen, "entryStatus")
            mouseMove(status, 5, 5)
            tryVerify(() => status.toolTip !== null, 5000, "missing statusToolTip")
            const tip = status.toolTip
            compare(tip.objectName, "statusToolTip")
            tryCompare(tip, "visible", true)
            verifyShownLiterally(tip.contentItem, "Не удалось вывести QR-код: Bad state: " + testCase.markup)
        }
    }
}
