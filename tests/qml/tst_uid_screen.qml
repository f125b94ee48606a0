import QtQuick
import QtTest
import Quillpost
import QuillpostTest

// The receiver's UID screen: QR code and UID line, the phone panel with the web form's link, the message for
// a missing UID, and its navigation.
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
        Component {
            id: sizedScreenComponent
            UidScreen {}
        }

        function phoneLink(uid) {
            return "https://" + AppScope.serviceHost + "/app/?to=" + uid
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

        function test_phonePanel() {
            const screen = createScreen()
            verify(part(screen, "phoneCard").visible)
            const qr = part(screen, "phoneQrCode")
            verify(qr.visible && part(screen, "phoneQrPanel").visible)
            compare(qr.text, phoneLink(testCase.uid))
            compare(qr.width, 240)
            compare(qr.height, 240)
            compare(qr.version, 4)
            compare(qr.Accessible.name, "QR-код ссылки для телефона")
            compare(part(screen, "phoneLinkText").text, phoneLink(testCase.uid))
            compare(part(screen, "phoneLinkText").textFormat, TextEdit.PlainText)
            // The UID's own code is not changed by the panel beside it.
            compare(part(screen, "uidQrCode").text, testCase.uid)
        }

        // At the window's first width the panel stands beside the UID card; narrower, below it.
        function test_phonePanelPlace_data() {
            return [ { tag: "initial window width", width: 1024, beside: true },
                     { tag: "just wide enough", width: 952, beside: true },
                     { tag: "narrow", width: 700, beside: false },
                     { tag: "phone width", width: 360, beside: false } ]
        }

        function test_phonePanelPlace(data) {
            const screen = createTemporaryObject(sizedScreenComponent, root, { width: data.width, height: 560 })
            verify(screen !== null)
            const card = part(screen, "uidCard")
            const phone = part(screen, "phoneCard")
            compare(card.width, Math.min(520, data.width - 48))
            verify(card.x >= 24 && phone.x + phone.width <= data.width - 24, "both cards inside the screen")
            if (data.beside) {
                compare(phone.y, card.y)
                compare(phone.x, card.x + card.width + 24)
                verify(phone.width >= 360, "phone card " + phone.width + " wide")
            } else {
                compare(phone.x, card.x)
                compare(phone.width, card.width)
                compare(phone.y, card.y + card.height + 24)
            }
            // Scrolling reaches the end of the lower card.
            const scroll = part(screen, "uidScroll")
            verify(scroll.contentHeight >= phone.y + phone.height + 24)
            verify(scroll.contentHeight >= card.y + card.height + 24)
        }

        function test_textCanBeSelected_data() {
            return [ { tag: "UID line", name: "uidText", text: "UID: " + testCase.uid },
                     { tag: "phone link", name: "phoneLinkText", text: phoneLink(testCase.uid) } ]
        }

        function test_textCanBeSelected(data) {
            const screen = createScreen()
            const text = part(screen, data.name)
            // The phone card lies below the fold of this window: scrolled to, as a user would.
            const scroll = part(screen, "uidScroll")
            const top = text.mapToItem(scroll.contentItem, 0, 0).y
            scroll.contentY = Math.max(0, Math.min(scroll.contentHeight - scroll.height, top - 24))
            waitForRendering(screen)
            mouseDoubleClickSequence(text, text.width / 2, text.height / 2)
            verify(text.selectedText.length > 0, "double click selects part of the text")
            keyClick(Qt.Key_X)
            compare(text.text, data.text)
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
            verify(!part(screen, "phoneCard").visible)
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
            compare(part(screen, "phoneQrCode").text, phoneLink(next))
            compare(part(screen, "phoneLinkText").text, phoneLink(next))
            verify(part(screen, "phoneCard").visible)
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
