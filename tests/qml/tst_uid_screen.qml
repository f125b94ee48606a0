import QtQuick
import QtTest
import Quillpost
import QuillpostTest

// The receiver's UID screen: QR code and UID line, the message for a missing UID, and its navigation.
// TestCase itself is never visible, so the items under test live in this root.
Item {
    id: root
    width: 800
    height: 900

    TestCase {
        id: testCase
        name: "UidScreen"
        when: windowShown

        readonly property string uid: "3F2B8C1E-9a4d-4e7b-8c21-5d6f7a8b9c0d"

        Component {
            id: screenComponent
            UidScreen { anchors.fill: parent }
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
            AppScope.router.go("/uid")
            QmlTestSupport.setConnection("connected", testCase.uid, "supported")
        }

        function test_showsUid() {
            const screen = createScreen()
            compare(part(screen, "screenTitle").text, "Приёмник")
            const qr = part(screen, "uidQrCode")
            verify(qr.visible && part(screen, "uidQrPanel").visible)
            compare(qr.text, testCase.uid)
            compare(qr.width, 240)
            compare(qr.height, 240)
            compare(part(screen, "uidText").text, "UID: " + testCase.uid)
            verify(part(screen, "uidText").visible)
            verify(!part(screen, "missingUidMessage").visible)
            const card = part(screen, "uidCard")
            verify(card.width <= 520)
        }

        function test_uidTextCanBeSelected() {
            const screen = createScreen()
            const text = part(screen, "uidText")
            mouseDoubleClickSequence(text, text.width / 2, text.height / 2)
            verify(text.selectedText.length > 0, "double click selects part of the UID line")
            keyClick(Qt.Key_X)
            compare(text.text, "UID: " + testCase.uid)
        }

        function test_missingUid_data() {
            return [ { tag: "empty", phase: "connected", uid: "" },
                     { tag: "absent", phase: "connecting", uid: "" } ]
        }

        function test_missingUid(data) {
            QmlTestSupport.setConnection(data.phase, data.uid, "supported")
            const screen = createScreen()
            verify(part(screen, "missingUidMessage").visible)
            compare(part(screen, "missingUidText").text, "Сервер не вернул UID устройства.")
            verify(!part(screen, "uidQrPanel").visible)
            verify(!part(screen, "uidText").visible)
            const button = part(screen, "continueButton")
            compare(button.text, "Продолжить")
            verify(!button.enabled)
            mouseClick(button)
            compare(AppScope.router.location, "/uid")
        }

        function test_newUidAfterReconnect() {
            const screen = createScreen()
            QmlTestSupport.setConnection("connecting")
            verify(part(screen, "missingUidMessage").visible)
            const next = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"
            QmlTestSupport.setConnection("connected", next, "supported")
            compare(part(screen, "uidQrCode").text, next)
            compare(part(screen, "uidText").text, "UID: " + next)
            verify(part(screen, "continueButton").enabled)
        }

        function test_navigation_data() {
            return [ { tag: "continue", button: "continueButton", path: "/mode" },
                     { tag: "back", button: "backButton", path: "/start" } ]
        }

        function test_navigation(data) {
            const screen = createScreen()
            mouseClick(part(screen, data.button))
            compare(AppScope.router.location, data.path)
        }
    }
}
