import QtQuick
import QtTest
import Quillpost
import QuillpostTest

// Every screen as a screen reader meets it: each interactive control has a name, and each button does
// what a click does when a screen reader runs its "Press" action.
Item {
    id: root
    width: 1024
    height: 720

TestCase {
    id: testCase
    name: "Accessibility"
    when: windowShown

    readonly property string uid: "3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d"

    Component {
        id: appComponent
        App { width: 1024; height: 720 }
    }

    // Each scene: the connection snapshot and the path it shows.
    function test_screens_data() {
        return [
            { tag: "start", state: { phase: "connected", uid: testCase.uid }, path: "/start" },
            { tag: "uid", state: { phase: "connected", uid: testCase.uid }, path: "/uid" },
            { tag: "unknown path", state: { phase: "connected", uid: testCase.uid }, path: "/nowhere" },
            { tag: "connecting", state: { phase: "connecting", attempt: 1 }, path: "/start" },
            { tag: "retry card", state: { phase: "attemptsExhausted", attempt: 3, errorMessage: "x",
                                          errorAttempt: 3, errorMaxAttempts: 3 }, path: "/start" },
            { tag: "update required", state: { phase: "updateRequired", policyStatus: "updateRequired" },
              path: "/start" },
            { tag: "connected elsewhere", state: { phase: "connectedElsewhere" }, path: "/start" },
            { tag: "update banner", state: { phase: "connected", uid: testCase.uid,
                                             policyStatus: "updateAvailable" }, path: "/start" },
            { tag: "target with recent receivers", state: { phase: "connected", uid: testCase.uid },
              path: "/target", recent: [testCase.uid] },
            { tag: "scanner with history", state: { phase: "connected", uid: testCase.uid }, path: "/scanner",
              history: JSON.stringify([{ target_uid: testCase.uid, value: "4600000000001",
                                         sent_at: "2026-03-05T09:07:01.000Z", status: "failed", error: "x" }]) },
            { tag: "output mode with a received code", state: { phase: "connected", uid: testCase.uid },
              path: "/mode", receiverCode: "4600000000001" },
            { tag: "output mode with a refused code", state: { phase: "connected", uid: testCase.uid },
              path: "/mode", receiverCode: "4600000000001", onlyAllowedSenders: true },
        ]
    }

    function scene(data) {
        QmlTestSupport.resetRouter()
        QmlTestSupport.publishState(data.state)
        QmlTestSupport.setPreference("recent_target_uids", data.recent)
        QmlTestSupport.setPreference("sender_sent_code_history_v1", data.history)
        AppScope.router.go(data.path)
        ReceiverTestSupport.reset("linux")
        if (data.receiverCode)
            ReceiverTestSupport.setPreference("receiver_output_mode", "keyboard")
        if (data.onlyAllowedSenders)
            ReceiverTestSupport.setPreference("receiver_allowed_senders_only_v1", "true")
        const app = createTemporaryObject(appComponent, root)
        verify(app !== null)
        if (data.receiverCode) {
            tryVerify(() => ReceiverTestSupport.isReceiverRestored())
            ReceiverTestSupport.deliver("m-1", data.receiverCode)
            if (!data.onlyAllowedSenders)
                tryVerify(() => ReceiverTestSupport.outputs().length === 1)
        }
        waitForRendering(app)
        return app
    }

    function test_screens(data) {
        const app = scene(data)
        compare(AccessibilityProbe.unnamedControls(app), [], "controls without an accessible name")
        const buttons = AccessibilityProbe.buttons(app)
        verify(buttons.length > 0, "no buttons found")
        for (let i = 0; i < buttons.length; ++i) {
            // A fresh scene for each button: pressing one may leave the screen.
            const fresh = i === 0 ? app : scene(data)
            verify(AccessibilityProbe.press(fresh, i), "the Press action of \"" + buttons[i] + "\" did nothing")
        }
    }
}
}
