import QtQuick
import QtTest
import Quillpost
import QuillpostTest

// The root layout in every connection phase, the UID footer's copy button, the status bar's links and
// routing between the screens.
Item {
    id: root
    width: 1024
    height: 720

TestCase {
    id: testCase
    name: "AppLayout"
    when: windowShown

    readonly property string uid: "3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d"

    Component {
        id: appComponent
        App { width: 1024; height: 720 }
    }

    function createApp() {
        const app = createTemporaryObject(appComponent, root)
        verify(app !== null)
        return app
    }

    function item(app, name) {
        const found = findChild(app, name)
        verify(found !== null, "missing item " + name)
        return found
    }

    function shown(app, name) {
        const found = findChild(app, name)
        return found !== null && found.visible
    }

    function init() {
        QmlTestSupport.resetRouter()
        QmlTestSupport.setUrlOpenerSucceeds(true)
        QmlTestSupport.setConnection("connecting")
    }

    function test_phases_data() {
        return [
            { tag: "connecting", phase: "connecting", policy: "supported",
              loading: true, routed: false, banner: false, footer: false },
            { tag: "connected supported", phase: "connected", policy: "supported",
              loading: false, routed: true, banner: false, footer: true },
            { tag: "connected update available", phase: "connected", policy: "updateAvailable",
              loading: false, routed: true, banner: true, footer: true },
            { tag: "update required", phase: "updateRequired", policy: "updateRequired",
              loading: true, routed: false, banner: false, footer: false },
            { tag: "attempts exhausted", phase: "attemptsExhausted", policy: "supported",
              loading: true, routed: false, banner: false, footer: false },
        ]
    }

    function test_phases(data) {
        const app = createApp()
        QmlTestSupport.setConnection(data.phase, testCase.uid, data.policy)
        verify(shown(app, "productStatusHeader"))
        compare(shown(app, "loadingScreen"), data.loading)
        compare(item(app, "routedContent").active, data.routed)
        compare(shown(app, "updateBanner"), data.banner)
        compare(item(app, "deviceUidFooter").visible, data.footer)
        if (data.banner) {
            const header = item(app, "productStatusHeader")
            const banner = item(app, "updateBannerSlot")
            const content = item(app, "routedContent")
            tryVerify(() => banner.height > 0 && banner.y >= header.y + header.height - 1, 2000,
                      "banner below the status bar")
            tryVerify(() => content.y >= banner.y + banner.height - 1, 2000, "content below the banner")
        }
        if (data.footer)
            compare(item(app, "uidText").text, "UUID: " + testCase.uid)
    }

    function test_emptyUidShowsNoFooter() {
        const app = createApp()
        QmlTestSupport.setConnection("connected", "", "supported")
        verify(item(app, "routedContent").active)
        verify(!item(app, "deviceUidFooter").visible)
    }

    function test_copyButtonShowsCopiedThenReverts() {
        const app = createApp()
        QmlTestSupport.setConnection("connected", testCase.uid, "supported")
        const button = item(app, "copyUidButton")
        compare(button.text, "Копировать")
        mouseClick(button)
        tryCompare(button, "text", "Скопировано")
        compare(QmlTestSupport.clipboardText(), testCase.uid)
        // The hold is shortened through the registry for tests.
        tryCompare(button, "text", "Копировать", 3000)
    }

    function test_linkThatCannotOpenShowsNotice_data() {
        return [ { tag: "site", link: "siteLink", url: "https://localhost:8443" },
                 { tag: "privacy", link: "privacyLink", url: "https://localhost:8443/privacy/" } ]
    }

    function test_linkThatCannotOpenShowsNotice(data) {
        const app = createApp()
        QmlTestSupport.setUrlOpenerSucceeds(false)
        const before = QmlTestSupport.openedLinks().length
        mouseClick(item(app, data.link))
        tryVerify(() => QmlTestSupport.openedLinks().length === before + 1)
        compare(QmlTestSupport.openedLinks()[before], data.url)
        const notice = item(app, "transientNotice")
        tryCompare(notice, "visible", true)
        compare(notice.children[0].text, "Не удалось открыть localhost:8443")
        tryCompare(notice, "visible", false, 3000)
    }

    function test_tokenWithoutKeyringIsSaidOnce() {
        const app = createApp()
        const notice = item(app, "transientNotice")
        QmlTestSupport.publishState({ phase: "connecting", tokenWithoutKeyring: true })
        tryCompare(notice, "visible", true)
        compare(notice.children[0].text, "Хранилище паролей недоступно: токен устройства сохранён в файле, "
                                         + "доступном только вашей учётной записи")
        tryCompare(notice, "visible", false, 3000)
        QmlTestSupport.publishState({ phase: "connected", uid: testCase.uid, tokenWithoutKeyring: true })
        wait(100)
        verify(!notice.visible)
    }

    function test_linkThatOpensShowsNothing() {
        const app = createApp()
        const before = QmlTestSupport.openedLinks().length
        mouseClick(item(app, "siteLink"))
        tryVerify(() => QmlTestSupport.openedLinks().length === before + 1)
        wait(50)
        verify(!item(app, "transientNotice").visible)
    }

    function test_startScreenButtons() {
        const app = createApp()
        QmlTestSupport.setConnection("connected", testCase.uid, "supported")
        compare(item(app, "screenTitle").text, "Выберите режим")
        verify(!item(app, "backButton").visible)
        compare(item(app, "receiverButton").text, "Приемник")
        compare(item(app, "sourceButton").text, "Источник")
        verify(item(app, "supportedCodeFormatsCard").visible)
        mouseClick(item(app, "sourceButton"))
        compare(AppScope.router.location, "/target")
    }

    function test_receiverRoundTrip() {
        const app = createApp()
        QmlTestSupport.setConnection("connected", testCase.uid, "supported")
        mouseClick(item(app, "receiverButton"))
        compare(AppScope.router.location, "/uid")
        tryVerify(() => item(app, "screenTitle").text === "Приёмник")
        mouseClick(item(app, "backButton"))
        compare(AppScope.router.location, "/start")
    }

    function test_historyShowsStartScreen() {
        const app = createApp()
        QmlTestSupport.setConnection("connected", testCase.uid, "supported")
        AppScope.router.go("/history")
        tryVerify(() => item(app, "screenTitle").text === "Выберите режим")
        compare(item(app, "receiverButton").text, "Приемник")
        compare(item(app, "sourceButton").text, "Источник")
    }

    function test_unknownPathOffersWayBack() {
        const app = createApp()
        QmlTestSupport.setConnection("connected", testCase.uid, "supported")
        AppScope.router.go("/nowhere")
        const back = item(app, "toStartButton")
        mouseClick(back)
        compare(AppScope.router.location, "/start")
        tryVerify(() => item(app, "screenTitle").text === "Выберите режим")
    }

    function test_pathSurvivesLostConnection() {
        const app = createApp()
        QmlTestSupport.setConnection("connected", testCase.uid, "supported")
        AppScope.router.go("/mode")
        QmlTestSupport.setConnection("connecting")
        verify(shown(app, "loadingScreen"))
        QmlTestSupport.setConnection("connected", testCase.uid, "supported")
        compare(AppScope.router.location, "/mode")
        verify(item(app, "routedContent").active)
        verify(item(app, "screenTitle").text !== "Выберите режим")
    }
}
}
