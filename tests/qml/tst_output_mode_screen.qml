import QtQuick
import QtQuick.Controls
import QtTest
import Quillpost
import QuillpostTest

// The receiver's output mode screen: loading, the card breakpoints, enabled and disabled states, the
// table's texts and tooltips, the banner, and codes that arrived before the screen was first opened.
Item {
    id: root
    width: 1300
    height: 1000

    TestCase {
        id: testCase
        name: "OutputModeScreen"
        when: windowShown

        Component {
            id: screenComponent
            OutputModeScreen {}
        }

        function createScreen(width) {
            const screen = createTemporaryObject(screenComponent, root, { width: width || 1200, height: 1000 })
            verify(screen !== null)
            return screen
        }

        // The screen once its settings are in, with the settings card open (it opens folded).
        function restoredScreen(width, height) {
            const screen = foldableScreen(width, height)
            if (part(screen, "foldedSummary").visible)
                mouseClick(part(screen, "unfoldSettingsButton"))
            // The selector lays itself out once the settings are in.
            tryVerify(() => part(screen, "modeCardNone").width > 0)
            return screen
        }

        function foldableScreen(width, height) {
            const screen = createTemporaryObject(screenComponent, root, { width: width || 1200, height: height || 1000 })
            verify(screen !== null)
            tryVerify(() => ReceiverTestSupport.isReceiverRestored())
            tryVerify(() => part(screen, "foldedSummary").visible || part(screen, "modeCards").visible)
            return screen
        }

        function part(item, name) {
            const found = findChild(item, name)
            verify(found !== null, "missing " + name)
            return found
        }

        function scrollToTheEnd(screen) {
            const scroll = part(screen, "screenScroll")
            scroll.contentY = scroll.contentHeight - scroll.height
        }

        // Rows are made when the list lays itself out.
        function rowPart(screen, name) {
            tryVerify(() => findChild(screen, name) !== null, 5000, "missing " + name)
            return findChild(screen, name)
        }

        function init() {
            // The scope exists before any screen, as it does under the root layout.
            verify(AppScope.connection !== null)
            QmlTestSupport.setConnection("connected", "3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d", "supported")
            ReceiverTestSupport.reset("linux")
        }

        function test_loadingShowsOnlyTheLoadingLine() {
            const screen = createScreen()
            compare(part(screen, "screenTitle").text, "Приёмник")
            verify(part(screen, "settingsLoading").visible)
            verify(!part(screen, "selectorHeading").visible)
            verify(!part(screen, "modeCards").visible)
            verify(!part(screen, "settingsSection").visible)
            verify(part(screen, "receivedCodesTable").visible)
            compare(part(screen, "entryCount").text, "0")
            tryVerify(() => !part(screen, "settingsLoading").visible)
            compare(part(screen, "selectorHeading").text, "Что делать после получения?")
        }

        function test_cardsPerRow_data() {
            // The selector has the screen's width less 64 (margins and padding).
            return [ { tag: "1040", selector: 1040, perRow: 4 },
                     { tag: "1039", selector: 1039, perRow: 3 },
                     { tag: "820", selector: 820, perRow: 3 },
                     { tag: "819", selector: 819, perRow: 2 },
                     { tag: "520", selector: 520, perRow: 2 },
                     { tag: "519", selector: 519, perRow: 1 } ]
        }

        function test_cardsPerRow(data) {
            const screen = restoredScreen(data.selector + 64)
            const cards = part(screen, "modeCards")
            compare(cards.width, data.selector)
            compare(cards.perRow, data.perRow)
            const card = part(screen, "modeCardNone")
            fuzzyCompare(card.width, (data.selector - 12 * (data.perRow - 1)) / data.perRow, 0.01)
            const last = part(screen, "modeCardNativeApi")
            verify(last.x + last.width <= cards.width + 0.01)
        }

        function test_cardTexts() {
            const screen = restoredScreen()
            const expected = [ ["modeCardNone", "Ничего не делать", "Только добавить код в таблицу"],
                               ["modeCardKeyboard", "Клавиатура", "Вставить код в активное поле"],
                               ["modeCardSerialPort", "COM-порт", "Сначала выберите порт ниже"],
                               ["modeCardNativeApi", "1С Native API", "Передать код в 1С по локальному REST"] ]
            for (const [name, title, subtitle] of expected) {
                const card = part(screen, name)
                compare(part(card, "modeCardTitle").text, title)
                compare(part(card, "modeCardSubtitle").text, subtitle)
                verify(card.enabled)
            }
            verify(part(part(screen, "modeCardNone"), "modeCardCheck").visible)
            verify(!part(part(screen, "modeCardKeyboard"), "modeCardCheck").visible)
            compare(part(screen, "settingsNote").text,
                    "Для режима клавиатуры переключитесь в нужную программу. На macOS может потребоваться разрешение «Универсальный доступ», а Linux использует X11/XTest.")
        }

        function test_platformWithoutOutputs() {
            ReceiverTestSupport.reset("web")
            const screen = restoredScreen()
            for (const name of ["modeCardKeyboard", "modeCardSerialPort", "modeCardNativeApi"]) {
                const card = part(screen, name)
                verify(!card.enabled)
                compare(part(card, "modeCardSubtitle").text, "Только Windows, Linux и macOS")
                mouseClick(card)
            }
            verify(part(screen, "modeCardNone").selected)
            verify(!part(screen, "settingsSection").visible)
        }

        function test_serialPortFlow() {
            ReceiverTestSupport.setPorts(["COM1", "COM3"])
            const screen = restoredScreen()
            verify(!part(screen, "serialPortBox").enabled)
            verify(!part(screen, "refreshPortsButton").active)
            mouseClick(part(screen, "modeCardSerialPort"))
            compare(ReceiverTestSupport.preference("receiver_output_mode"), "serialPort")
            verify(part(screen, "errorBanner").visible)
            compare(part(screen, "errorBannerText").text, "Выберите последовательный порт")
            const box = part(screen, "serialPortBox")
            verify(box.enabled)
            compare(box.displayText, "Выберите порт")
            compare(box.Accessible.name, "Последовательный порт")
            verify(part(screen, "refreshPortsButton").active)
            compare(part(screen, "refreshPortsButton").toolTipText, "Обновить список портов")

            box.activated(1)
            tryCompare(part(screen, "errorBanner"), "visible", false)
            const recreated = part(screen, "serialPortBox")
            compare(recreated.displayText, "COM3")
            compare(part(part(screen, "modeCardSerialPort"), "modeCardSubtitle").text, "UTF-8 + CRLF, 9600 8N1")
            compare(ReceiverTestSupport.preference("receiver_serial_port"), "COM3")
        }

        function test_emptyPortListKeepsRefreshEnabled() {
            ReceiverTestSupport.setPreference("receiver_output_mode", "keyboard")
            const screen = restoredScreen()
            mouseClick(part(screen, "modeCardSerialPort"))
            const box = part(screen, "serialPortBox")
            verify(!box.enabled)
            compare(box.displayText, "Выберите порт")
            verify(part(screen, "refreshPortsButton").active)
            ReceiverTestSupport.setPorts(["/dev/ttyUSB0"])
            mouseClick(part(screen, "refreshPortsButton").button)
            // Serial mode without a selected port falls back to "none" on a refresh.
            tryCompare(part(screen, "serialPortBox"), "count", 1)
            verify(part(screen, "modeCardNone").selected)
            verify(!part(screen, "serialPortBox").enabled)
        }

        function test_settingsDimWhileTheirModeIsOff() {
            ReceiverTestSupport.setPreference("receiver_output_mode", "keyboard")
            const screen = restoredScreen()
            tryCompare(part(screen, "serialPortPanel"), "opacity", 0.45)
            tryCompare(part(screen, "endpointRow"), "opacity", 0.45)
            verify(!part(screen, "endpointRow").enabled)
            const button = part(screen, "specialCharactersButton")
            verify(button.enabled)
            compare(button.text, "Настроить передачу специальных символов")
            tryCompare(button, "opacity", 1)
            mouseClick(part(screen, "modeCardNativeApi"))
            verify(part(screen, "endpointRow").enabled)
            tryCompare(part(screen, "endpointRow"), "opacity", 1)
            compare(part(screen, "endpointText").text, "http://127.0.0.1:17681/scan")
            verify(!button.enabled)
        }

        // Folded, the card shows the chosen mode in one line. It opens folded: every mode the settings come
        // up with works, "Ничего не делать" too (the table is all it does; a serial port mode without its
        // port comes up as that).
        function test_settingsCardFolds_data() {
            return [
                { tag: "nothing", mode: "none", title: "Ничего не делать" },
                { tag: "keyboard", mode: "keyboard", title: "Клавиатура" },
                { tag: "serial port chosen", mode: "serialPort", port: "COM1", title: "COM-порт" },
                { tag: "serial without a port", mode: "serialPort", port: "", title: "Ничего не делать" },
                { tag: "1С", mode: "nativeApi", title: "1С Native API" },
            ]
        }

        function test_settingsCardFolds(data) {
            ReceiverTestSupport.setPorts(["COM1"])
            ReceiverTestSupport.setPreference("receiver_output_mode", data.mode)
            if (data.port !== undefined)
                ReceiverTestSupport.setPreference("receiver_serial_port", data.port)
            const screen = foldableScreen()
            verify(part(screen, "foldedSummary").visible)
            verify(!part(screen, "modeCards").visible)
            verify(!part(screen, "settingsSection").visible)
            compare(part(screen, "foldedSummaryText").text, data.title)
            mouseClick(part(screen, "unfoldSettingsButton"))
            verify(part(screen, "modeCards").visible)
            verify(part(screen, "selectorHeading").visible)
            tryVerify(() => part(screen, "modeCardNone").width > 0)
            mouseClick(part(screen, "foldSettingsButton"))
            verify(part(screen, "foldedSummary").visible)
            compare(part(screen, "foldedSummaryText").text, data.title)
            mouseClick(part(screen, "unfoldSettingsButton"))
            tryVerify(() => part(screen, "modeCardNone").width > 0)
            // A pick folds the card by itself.
            mouseClick(part(screen, "modeCardNone"))
            tryVerify(() => part(screen, "modeCardNone").selected)
            tryVerify(() => part(screen, "foldedSummary").visible)
            compare(part(screen, "foldedSummaryText").text, "Ничего не делать")
        }

        // A pick folds the card once the picked output works; a port changed in the open card leaves it open.
        function test_pickFoldsTheCardOnceItsOutputWorks() {
            ReceiverTestSupport.setPorts(["COM1", "COM3"])
            const screen = restoredScreen()
            mouseClick(part(screen, "modeCardSerialPort"))
            tryVerify(() => part(screen, "modeCardSerialPort").selected)
            // No port yet: the card stays open for the drop-down.
            verify(part(screen, "modeCards").visible)
            part(screen, "serialPortBox").activated(0)
            tryVerify(() => part(screen, "foldedSummary").visible)
            compare(part(screen, "foldedSummaryText").text, "COM-порт")
            mouseClick(part(screen, "unfoldSettingsButton"))
            part(screen, "serialPortBox").activated(1)
            tryVerify(() => ReceiverTestSupport.preference("receiver_serial_port") === "COM3")
            verify(part(screen, "modeCards").visible)
        }

        // At the window's first size (1024×720, less the status header and the UID footer) the table shows
        // at least five rows, with the error banner too.
        function test_tableRowsShowAtTheInitialSize_data() {
            return [ { tag: "no banner", failing: false }, { tag: "banner", failing: true } ]
        }

        function test_tableRowsShowAtTheInitialSize(data) {
            ReceiverTestSupport.setPreference("receiver_output_mode", "keyboard")
            if (data.failing)
                ReceiverTestSupport.failOutput("bad", "Не удалось открыть окно")
            const screen = foldableScreen(1024, 607)
            for (let i = 0; i < 12; ++i)
                ReceiverTestSupport.deliver("m-" + i, i === 11 && data.failing ? "bad" : "code " + i)
            tryCompare(part(screen, "entryCount"), "text", "12")
            compare(part(screen, "errorBanner").visible, data.failing)
            const list = part(screen, "entriesList")
            tryVerify(() => list.itemAtIndex(0) !== null)
            const top = list.mapToItem(screen, 0, 0).y + list.headerItem.height
            const bottom = Math.min(list.mapToItem(screen, 0, list.height).y, screen.height)
            const rows = Math.floor((bottom - top) / list.itemAtIndex(0).height)
            verify(rows >= 5, "rows shown: " + rows)
        }

        // At the window's first size the table's header and a first code show without scrolling: on a first
        // start ("Ничего не делать", the table's own mode) and after a pick in the open card.
        function test_tableShowsAtTheInitialSize_data() {
            return [ { tag: "first start" },
                     { tag: "nothing picked", stored: "keyboard", pick: "modeCardNone" },
                     { tag: "keyboard picked", pick: "modeCardKeyboard" },
                     { tag: "1C picked", pick: "modeCardNativeApi" },
                     { tag: "serial port picked, then its port", pick: "modeCardSerialPort", port: true } ]
        }

        function test_tableShowsAtTheInitialSize(data) {
            ReceiverTestSupport.setPorts(["COM1"])
            if (data.stored)
                ReceiverTestSupport.setPreference("receiver_output_mode", data.stored)
            const screen = foldableScreen(1024, 607)
            if (data.pick) {
                if (part(screen, "foldedSummary").visible)
                    mouseClick(part(screen, "unfoldSettingsButton"))
                tryVerify(() => part(screen, data.pick).width > 0)
                mouseClick(part(screen, data.pick))
                tryVerify(() => part(screen, data.pick).selected)
                if (data.port)
                    part(screen, "serialPortBox").activated(0)
            }
            ReceiverTestSupport.deliver("m-1", "4601234567893")
            tryCompare(part(screen, "entryCount"), "text", "1")
            const list = part(screen, "entriesList")
            tryVerify(() => !list.model.held, 5000, "the table waits below the fold")
            tryVerify(() => list.itemAtIndex(0) !== null)
            const header = list.mapToItem(screen, 0, 0).y
            const firstRowEnd = list.mapToItem(screen, 0, list.headerItem.height + list.itemAtIndex(0).height).y
            verify(header >= 0, "header at " + header)
            verify(firstRowEnd <= screen.height, "first row ends at " + firstRowEnd + " of " + screen.height)
        }

        // No row is current: the view would keep the first row it made current, which moves down with every
        // code, and its highlight would chase it in frame after frame, each a whole-window repaint.
        function test_noRowIsCurrentAsCodesArrive() {
            const screen = restoredScreen(1024, 607)
            const list = part(screen, "entriesList")
            // The rows wait below the fold.
            scrollToTheEnd(screen)
            for (let i = 0; i < 20; ++i)
                ReceiverTestSupport.deliver("m-" + i, "code " + i)
            tryCompare(part(screen, "entryCount"), "text", "20")
            tryVerify(() => list.itemAtIndex(0) !== null)
            compare(list.itemAtIndex(0).entryId, "m-19")
            compare(list.currentItem, null)
            compare(list.highlightItem, null)
        }

        // Below the fold the rows wait (a code would otherwise redraw the whole window for nothing on screen but
        // the count); scrolled into view, the table shows every one of them, newest first.
        function test_rowsBelowTheFoldWaitUntilScrolledTo() {
            const screen = restoredScreen(1024, 607)
            const list = part(screen, "entriesList")
            verify(list.model.held)
            for (let i = 0; i < 3; ++i)
                ReceiverTestSupport.deliver("m-" + i, "code " + i)
            tryCompare(part(screen, "entryCount"), "text", "3")
            compare(list.count, 0)
            scrollToTheEnd(screen)
            verify(!list.model.held)
            compare(list.count, 3)
            tryVerify(() => list.itemAtIndex(0) !== null)
            compare(list.itemAtIndex(0).entryId, "m-2")
            compare(list.itemAtIndex(2).entryId, "m-0")
        }

        function test_emptyTable() {
            const screen = restoredScreen()
            compare(part(screen, "entryCount").text, "0")
            verify(!part(screen, "clearTableButton").active)
            compare(part(screen, "clearTableButton").toolTipText, "Очистить таблицу")
            verify(part(screen, "emptyTable").visible)
        }

        function test_rowTexts_data() {
            return [ { tag: "none", mode: "none", status: "Принято", repeat: false },
                     { tag: "keyboard", mode: "keyboard", status: "Вставлено", repeat: true },
                     { tag: "native api", mode: "nativeApi", status: "Отправлено", repeat: true } ]
        }

        function test_rowTexts(data) {
            ReceiverTestSupport.setPreference("receiver_output_mode", data.mode)
            const screen = restoredScreen()
            ReceiverTestSupport.deliver("m-1", "  <b>04607</b>\u001d21  ")
            compare(part(screen, "entryCount").text, "1")
            verify(part(screen, "clearTableButton").active)
            verify(!part(screen, "emptyTable").visible)
            tryCompare(rowPart(screen, "statusLabel"), "text", data.status)
            // As received, its control characters marked.
            compare(rowPart(screen, "codeText").text, "  <b>04607</b><GS>21  ")
            compare(rowPart(screen, "fromText").text, "5b0c7e12-4d1a-4f6e-9a3b-2c8d1e0f7a64")
            verify(/^\d\d:\d\d:\d\d$/.test(rowPart(screen, "timeText").text))
            compare(rowPart(screen, "entryStatus").detail, data.status)
            const repeat = rowPart(screen, "repeatButton")
            compare(repeat.active, data.repeat)
            compare(repeat.toolTipText, data.repeat ? "Повторить вывод" : "Сначала выберите режим вывода")
            compare(repeat.button.Accessible.name, repeat.toolTipText)
            const copy = rowPart(screen, "copyButton")
            verify(copy.active)
            compare(copy.button.Accessible.name, "Скопировать QR-код")
            mouseClick(copy.button)
            compare(QmlTestSupport.clipboardText(), "  <b>04607</b>\u001d21  ")
        }

        function test_pendingRowCannotBeRepeated() {
            ReceiverTestSupport.setPreference("receiver_output_mode", "keyboard")
            ReceiverTestSupport.holdOutput("A")
            const screen = restoredScreen()
            ReceiverTestSupport.deliver("m-1", "A")
            compare(rowPart(screen, "statusLabel").text, "Выполняется")
            verify(!rowPart(screen, "repeatButton").active)
            compare(rowPart(screen, "repeatButton").toolTipText, "Повторить вывод")
            ReceiverTestSupport.releaseOutput("A")
            tryCompare(rowPart(screen, "statusLabel"), "text", "Вставлено")
            verify(rowPart(screen, "repeatButton").active)
            mouseClick(rowPart(screen, "repeatButton").button)
            tryVerify(() => ReceiverTestSupport.outputs().length === 2)
        }

        // The repeat button names its own row, not the message id, which a sender may reuse.
        function test_repeatOutputsThePressedRowOfTwoWithOneId() {
            ReceiverTestSupport.setPreference("receiver_output_mode", "keyboard")
            const screen = restoredScreen()
            ReceiverTestSupport.deliver("m-1", "older")
            ReceiverTestSupport.deliver("m-1", "newer", "0f1e2d3c-4b5a-4697-8877-665544332211")
            tryVerify(() => ReceiverTestSupport.outputs().length === 2)
            const list = part(screen, "entriesList")
            tryVerify(() => list.itemAtIndex(1) !== null)
            const older = list.itemAtIndex(1)
            compare(older.qrCode, "older")
            compare(older.entryId, list.itemAtIndex(0).entryId)
            const repeat = findChild(older, "repeatButton")
            tryVerify(() => repeat.active)
            mouseClick(repeat.button)
            tryVerify(() => ReceiverTestSupport.outputs().length === 3)
            compare(ReceiverTestSupport.outputs()[2], "older")
        }

        function test_serialModeWithoutPortDisablesRepeat() {
            ReceiverTestSupport.setPreference("receiver_output_mode", "serialPort")
            const screen = restoredScreen()
            ReceiverTestSupport.deliver("m-1", "A")
            mouseClick(part(screen, "modeCardSerialPort"))
            const repeat = rowPart(screen, "repeatButton")
            verify(!repeat.active)
            compare(repeat.toolTipText, "Сначала выберите режим вывода")
        }

        function test_failedOutputShowsTheReasonAndTheBanner() {
            ReceiverTestSupport.setPreference("receiver_output_mode", "keyboard")
            ReceiverTestSupport.failOutput("A", "Не удалось открыть окно")
            const screen = restoredScreen()
            ReceiverTestSupport.deliver("m-1", "A")
            const text = "Не удалось вывести QR-код: Bad state: Не удалось открыть окно"
            tryCompare(rowPart(screen, "statusLabel"), "text", "Ошибка")
            compare(rowPart(screen, "entryStatus").detail, text)
            verify(part(screen, "errorBanner").visible)
            compare(part(screen, "errorBannerText").text, text)
            const close = part(screen, "errorBannerClose")
            compare(close.button.Accessible.name, "Закрыть")
            mouseClick(close.button)
            verify(!part(screen, "errorBanner").visible)
            mouseClick(part(screen, "clearTableButton").button)
            compare(part(screen, "entryCount").text, "0")
        }

        // The connection keeps what arrives before "/mode" is first opened; the rows read "Принято".
        function test_codesFromBeforeTheScreenAreShown() {
            ReceiverTestSupport.setPreference("receiver_output_mode", "keyboard")
            ReceiverTestSupport.deliver("early-1", "A")
            ReceiverTestSupport.deliver("early-2", "B")
            const screen = restoredScreen()
            compare(part(screen, "entryCount").text, "2")
            compare(rowPart(screen, "statusLabel").text, "Принято")
            compare(ReceiverTestSupport.outputs(), [])
        }

        function test_backGoesToTheUidScreen() {
            const screen = restoredScreen()
            AppScope.router.go("/mode")
            mouseClick(part(screen, "backButton"))
            compare(AppScope.router.location, "/uid")
        }
    }
}
