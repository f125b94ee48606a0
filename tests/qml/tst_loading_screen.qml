import QtQuick
import QtTest
import Quillpost
import QuillpostTest

// The status cards of the loading screen: which card a snapshot gives, their exact texts, the retry
// button, the cross-fade between cards and the update page.
// TestCase itself is never visible, so the items under test live in this root.
Item {
    id: root
    width: 800
    height: 600

    TestCase {
        id: testCase
        name: "LoadingScreen"
        when: windowShown

        readonly property string refused: "Не удалось подключиться к серверу: Connection refused"

        Component {
            id: screenComponent
            Item {
                property alias screen: loading
                property alias notices: noticeArea
                anchors.fill: parent
                LoadingScreen { id: loading; anchors.fill: parent }
                TransientNoticeArea { id: noticeArea; anchors.fill: parent }
            }
        }

        // Stands in for the connection holder where a test needs to see retryNow calls.
        Component {
            id: fakeConnectionComponent
            QtObject {
                property int phase: ConnectionPhase.Connecting
                property int attempt: 1
                property bool hasError: false
                property string errorMessage: ""
                property int errorAttempt: -1
                property int errorMaxAttempts: -1
                property bool hasMetadata: false
                property bool hasPolicy: false
                property var metadata: ({ version: "", build: 0 })
                property var policy: ({ minimumVersion: "", minimumBuild: 0, updateUrl: "" })
                property int retries: 0
                signal stateChanged()
                function retryNow() {
                    retries += 1
                    phase = ConnectionPhase.Connecting
                    attempt = 1
                    hasError = false
                    stateChanged()
                }
            }
        }

        Component {
            id: standaloneScreen
            LoadingScreen { width: 800; height: 600 }
        }

        function createScene() {
            const scene = createTemporaryObject(screenComponent, root)
            verify(scene !== null)
            return scene
        }

        function part(card, name) {
            return findChild(card, name)
        }

        function textOf(card, name) {
            const found = findChild(card, name)
            verify(found !== null, "missing " + name)
            return found.text
        }

        function shown(card, name) {
            const found = findChild(card, name)
            return found !== null && found.visible
        }

        function statusCards(screen) {
            const stage = findChild(screen, "cardStage")
            verify(stage !== null)
            let count = 0
            for (let i = 0; i < stage.children.length; ++i)
                if (stage.children[i].objectName === "statusCard")
                    count += 1
            return count
        }

        function init() {
            QmlTestSupport.setUrlOpenerSucceeds(true)
            QmlTestSupport.publishState({ phase: "connecting", attempt: 1 })
        }

        function test_cards_data() {
            const connectingTitle = "Подключаемся к серверу"
            const connectingBody = n => "Попытка " + n + " из 3. Регистрируем или авторизуем устройство\u2026"
            return [
                { tag: "connecting attempt 0 shows 1", fields: { phase: "connecting", attempt: 0 },
                  key: "connecting-1", title: connectingTitle, body: connectingBody(1) },
                { tag: "connecting attempt 2", fields: { phase: "connecting", attempt: 2 },
                  key: "connecting-2", title: connectingTitle, body: connectingBody(2) },
                { tag: "connecting attempt 7 shows 3", fields: { phase: "connecting", attempt: 7 },
                  key: "connecting-3", title: connectingTitle, body: connectingBody(3) },
                { tag: "connecting keeps its card despite an error",
                  fields: { phase: "connecting", attempt: 2, errorMessage: "x", errorAttempt: 1, errorMaxAttempts: 3 },
                  key: "connecting-2", title: connectingTitle, body: connectingBody(2) },
                { tag: "exhausted without an error", fields: { phase: "attemptsExhausted", attempt: 3 },
                  key: "connecting-3", title: connectingTitle, body: connectingBody(3) },
                { tag: "retry pending after attempt 2",
                  fields: { phase: "waitingForAutomaticRetry", attempt: 2, errorMessage: testCase.refused,
                            errorAttempt: 2, errorMaxAttempts: 3 },
                  key: "connection-error", title: "Не удалось подключиться", body: testCase.refused,
                  attempts: "Попытка 2 из 3 завершилась неудачно. Следующая начнется автоматически через 3 секунды.",
                  icon: Icons.schedule, retryButton: false },
                { tag: "attempts exhausted",
                  fields: { phase: "attemptsExhausted", attempt: 3, errorMessage: testCase.refused,
                            errorAttempt: 3, errorMaxAttempts: 3 },
                  key: "connection-error", title: "Сервер недоступен", body: testCase.refused,
                  attempts: "Все 3 попытки завершились неудачно. Проверьте подключение к интернету и попробуйте еще раз.",
                  icon: Icons.info, retryButton: true },
                { tag: "failed start",
                  fields: { phase: "attemptsExhausted", attempt: 1,
                            errorMessage: "Не удалось запустить подключение: no metadata", errorMaxAttempts: 3 },
                  key: "connection-error", title: "Сервер недоступен",
                  body: "Не удалось запустить подключение: no metadata",
                  attempts: "Все 3 попытки завершились неудачно. Проверьте подключение к интернету и попробуйте еще раз.",
                  icon: Icons.info, retryButton: true },
                { tag: "exhausted without counts",
                  fields: { phase: "attemptsExhausted", attempt: 1, errorMessage: "<b>raw</b>" },
                  key: "connection-error", title: "Сервер недоступен", body: "<b>raw</b>",
                  attempts: "Подключиться автоматически не удалось. Попробуйте еще раз.",
                  icon: Icons.info, retryButton: true },
                { tag: "pending without maximum",
                  fields: { phase: "waitingForAutomaticRetry", attempt: 1, errorMessage: "x", errorAttempt: 1 },
                  key: "connection-error", title: "Не удалось подключиться", body: "x",
                  attempts: "Подключиться автоматически не удалось. Попробуйте еще раз.",
                  icon: Icons.schedule, retryButton: false },
                { tag: "pending without attempt",
                  fields: { phase: "waitingForAutomaticRetry", attempt: 1, errorMessage: "x", errorMaxAttempts: 3 },
                  key: "connection-error", title: "Не удалось подключиться", body: "x",
                  attempts: "Все 3 попытки завершились неудачно. Проверьте подключение к интернету и попробуйте еще раз.",
                  icon: Icons.schedule, retryButton: false },
                { tag: "connected elsewhere", fields: { phase: "connectedElsewhere", attempt: 0 },
                  key: "connected-elsewhere", title: "Подключено в другом месте",
                  body: "Это устройство подключено в другом окне или на другом компьютере." },
                { tag: "update required", fields: { phase: "updateRequired", policyStatus: "updateRequired" },
                  key: "update-required", title: "Требуется обновление",
                  body: "Установленная версия 1.0.0 (сборка 1) больше не поддерживается.\n"
                        + "Минимальная версия: 1.1.0 (сборка 2)." },
                { tag: "update required without policy falls back to the error",
                  fields: { phase: "updateRequired", withPolicy: false, errorMessage: "x", errorMaxAttempts: 3 },
                  key: "connection-error", title: "Сервер недоступен", body: "x",
                  attempts: "Все 3 попытки завершились неудачно. Проверьте подключение к интернету и попробуйте еще раз.",
                  icon: Icons.info, retryButton: true },
            ]
        }

        function test_cards(data) {
            const scene = createScene()
            QmlTestSupport.publishState(data.fields)
            const screen = scene.screen
            compare(screen.cardKey, data.key)
            const card = screen.currentCard
            verify(card !== null)
            compare(card.key, data.key)
            compare(textOf(card, "statusTitle"), data.title)
            compare(textOf(card, "statusBody"), data.body)
            if (data.key.startsWith("connecting"))
                verify(shown(card, "connectingIndicator"))
            if (data.attempts !== undefined) {
                compare(textOf(card, "attemptsText"), data.attempts)
                compare(part(card, "retryStateIcon").icon, data.icon)
                verify(shown(card, "connectionErrorIcon"))
                compare(shown(card, "retryButton"), data.retryButton)
                if (data.retryButton)
                    compare(textOf(card, "retryButton"), "Повторить")
            } else {
                verify(!shown(card, "retryButton"), "no retry on this card")
            }
            if (data.key === "update-required")
                compare(textOf(card, "updateButton"), "Обновить Quillpost")
            else
                verify(part(card, "updateButton") === null)
            if (data.key === "connected-elsewhere")
                compare(textOf(card, "takeOverButton"), "Подключиться здесь")
            else
                verify(part(card, "takeOverButton") === null)
        }

        function test_cardIsCentredAndAtMost460Wide_data() {
            return [ { tag: "wide", width: 800, height: 600, cardWidth: 460 },
                     { tag: "narrow", width: 300, height: 600, cardWidth: 252 } ]
        }

        function test_cardIsCentredAndAtMost460Wide(data) {
            const screen = createTemporaryObject(standaloneScreen, root, { width: data.width, height: data.height })
            const card = screen.currentCard
            tryCompare(card, "width", data.cardWidth)
            const topLeft = card.mapToItem(screen, 0, 0)
            fuzzyCompare(topLeft.x, (data.width - data.cardWidth) / 2, 1)
            fuzzyCompare(topLeft.y, (data.height - card.height) / 2, 1)
        }

        function test_cardScrollsWhenTooSmall() {
            QmlTestSupport.publishState({ phase: "attemptsExhausted", attempt: 3, errorMessage: testCase.refused,
                                          errorAttempt: 3, errorMaxAttempts: 3 })
            const screen = createTemporaryObject(standaloneScreen, root, { width: 300, height: 120 })
            const card = screen.currentCard
            const flickable = findChild(screen, "cardScroll")
            tryVerify(() => flickable.contentHeight >= card.height + 48)
            verify(flickable.contentHeight > flickable.height)
            fuzzyCompare(card.mapToItem(flickable.contentItem, 0, 0).y, 24, 1)
        }

        // The three failed attempts as the user sees them: every new key fades in a new card over the old.
        function test_threeFailedAttemptsCrossFade() {
            const scene = createScene()
            const screen = scene.screen
            const steps = [
                { fields: { phase: "connecting", attempt: 1 }, key: "connecting-1" },
                { fields: { phase: "waitingForAutomaticRetry", attempt: 1, errorMessage: testCase.refused,
                            errorAttempt: 1, errorMaxAttempts: 3 }, key: "connection-error", button: false },
                { fields: { phase: "connecting", attempt: 2 }, key: "connecting-2" },
                { fields: { phase: "waitingForAutomaticRetry", attempt: 2, errorMessage: testCase.refused,
                            errorAttempt: 2, errorMaxAttempts: 3 }, key: "connection-error", button: false },
                { fields: { phase: "connecting", attempt: 3 }, key: "connecting-3" },
                { fields: { phase: "attemptsExhausted", attempt: 3, errorMessage: testCase.refused,
                            errorAttempt: 3, errorMaxAttempts: 3 }, key: "connection-error", button: true },
            ]
            let previous = screen.currentCard
            compare(previous.key, "connecting-1")
            for (let i = 1; i < steps.length; ++i) {
                QmlTestSupport.publishState(steps[i].fields)
                const card = screen.currentCard
                compare(card.key, steps[i].key, "step " + i)
                verify(card !== previous, "step " + i + " makes a new card")
                verify(previous.leaving, "step " + i + " fades the old card out")
                verify(card.opacity < 1, "step " + i + " fades the new card in")
                compare(statusCards(screen), 2)
                tryCompare(card, "opacity", 1)
                tryVerify(() => statusCards(screen) === 1, 2000, "step " + i + " removes the old card")
                if (steps[i].button !== undefined)
                    compare(shown(card, "retryButton"), steps[i].button)
                previous = card
            }
        }

        function test_newAttemptFadesInAnew() {
            const scene = createScene()
            const screen = scene.screen
            const first = screen.currentCard
            QmlTestSupport.publishState({ phase: "connecting", attempt: 2 })
            verify(screen.currentCard !== first)
            verify(first.leaving)
            compare(textOf(first, "statusBody"), "Попытка 1 из 3. Регистрируем или авторизуем устройство\u2026")
            compare(textOf(screen.currentCard, "statusBody"),
                    "Попытка 2 из 3. Регистрируем или авторизуем устройство\u2026")
        }

        function test_sameKeyUpdatesTheCardInPlace() {
            const scene = createScene()
            const screen = scene.screen
            QmlTestSupport.publishState({ phase: "waitingForAutomaticRetry", attempt: 2, errorMessage: "first",
                                          errorAttempt: 2, errorMaxAttempts: 3 })
            const card = screen.currentCard
            tryCompare(card, "opacity", 1)
            QmlTestSupport.publishState({ phase: "attemptsExhausted", attempt: 3, errorMessage: "second",
                                          errorAttempt: 3, errorMaxAttempts: 3 })
            verify(screen.currentCard === card)
            compare(card.opacity, 1)
            compare(textOf(card, "statusTitle"), "Сервер недоступен")
            compare(textOf(card, "statusBody"), "second")
            verify(shown(card, "retryButton"))
        }

        function test_retryButtonCallsRetryNow_data() {
            return [
                { tag: "retry", button: "retryButton", key: "connection-error",
                  fields: { phase: ConnectionPhase.AttemptsExhausted, attempt: 3, hasError: true,
                            errorMessage: testCase.refused, errorAttempt: 3, errorMaxAttempts: 3 } },
                { tag: "take over", button: "takeOverButton", key: "connected-elsewhere",
                  fields: { phase: ConnectionPhase.ConnectedElsewhere, attempt: 0 } },
            ]
        }

        function test_retryButtonCallsRetryNow(data) {
            const connection = createTemporaryObject(fakeConnectionComponent, testCase, data.fields)
            const screen = createTemporaryObject(standaloneScreen, root, { connection: connection })
            compare(screen.cardKey, data.key)
            const button = findChild(screen.currentCard, data.button)
            waitForRendering(screen)
            mouseClick(button)
            compare(connection.retries, 1)
            compare(screen.cardKey, "connecting-1")
            compare(textOf(screen.currentCard, "statusBody"),
                    "Попытка 1 из 3. Регистрируем или авторизуем устройство\u2026")
        }

        function test_updatePage_data() {
            return [ { tag: "opens", succeeds: true, notice: false },
                     { tag: "cannot open", succeeds: false, notice: true } ]
        }

        function test_updatePage(data) {
            const scene = createScene()
            QmlTestSupport.setUrlOpenerSucceeds(data.succeeds)
            QmlTestSupport.publishState({ phase: "updateRequired", policyStatus: "updateRequired" })
            const before = QmlTestSupport.openedLinks().length
            waitForRendering(scene.screen)
            mouseClick(findChild(scene.screen.currentCard, "updateButton"))
            tryVerify(() => QmlTestSupport.openedLinks().length === before + 1)
            compare(QmlTestSupport.openedLinks()[before], "https://example.com/update")
            if (data.notice) {
                tryCompare(scene.notices, "showing", true)
                compare(scene.notices.text, "Не удалось открыть страницу обновления")
                // The duration is shortened through the registry here.
                tryCompare(scene.notices, "showing", false, 3000)
            } else {
                wait(50)
                verify(!scene.notices.showing)
            }
            compare(scene.screen.cardKey, "update-required")
        }
    }
}
