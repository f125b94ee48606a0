import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// What the connection is doing while it is not connected: one card, chosen from the current snapshot.
// A new card key cross-fades the cards; the same key updates the card in place.
Item {
    id: screen
    // The holder this screen watches (tests may hand in a stand-in with `state` and `retryNow()`).
    property var connection: AppScope.connection
    // A copy of the holder's current snapshot; each card keeps its own copy, so a card that fades out
    // goes on showing what it showed.
    property connectionState snapshot

    readonly property string cardKind: {
        if (snapshot.phase === ConnectionPhase.UpdateRequired && snapshot.hasMetadata && snapshot.hasPolicy)
            return "update-required"
        if (snapshot.phase === ConnectionPhase.Connecting || !snapshot.hasError)
            return "connecting"
        return "connection-error"
    }
    readonly property string cardKey: cardKind === "connecting" ? "connecting-" + shownAttempt(snapshot) : cardKind
    // The card being shown (a card that fades out is no longer it).
    property var currentCard: null
    readonly property int fadeDurationMs: 250

    function shownAttempt(state) { return Math.min(3, Math.max(1, state.attempt)) }
    function openUpdate(updateUrl) { updateOpener.open(updateUrl) }
    function retry() { screen.connection.retryNow() }

    function showCurrentState() {
        snapshot = connection.state
        if (currentCard && currentCard.key === cardKey) {
            currentCard.snapshot = snapshot
            return
        }
        const previous = currentCard
        currentCard = cardSlot.createObject(stage, {
            key: cardKey, kind: cardKind, snapshot: snapshot, opacity: previous ? 0 : 1
        })
        if (previous) {
            previous.leave()
            currentCard.enter()
        }
    }

    onConnectionChanged: showCurrentState()
    Component.onCompleted: showCurrentState()

    Connections {
        target: screen.connection
        function onStateChanged() { screen.showCurrentState() }
    }

    UrlOpenAction {
        id: updateOpener
        // Only while the update card is still the one shown; the action goes away with the screen.
        onFailed: if (screen.currentCard && screen.currentCard.key === "update-required")
                      AppScope.showNotice("Не удалось открыть страницу обновления")
    }

    Flickable {
        id: scroll
        objectName: "cardScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        // Room for the card and its margins; the card scrolls once the window is smaller.
        contentHeight: Math.max(height, (screen.currentCard ? screen.currentCard.height : 0) + 48)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Item {
            id: stage
            objectName: "cardStage"
            width: scroll.contentWidth
            height: scroll.contentHeight
        }
    }

    Component {
        id: cardSlot

        Pane {
            id: slot
            property string key
            property string kind
            property connectionState snapshot
            readonly property bool leaving: fadeOut.running

            function enter() { fadeIn.start() }
            function leave() {
                fadeIn.stop()
                fadeOut.start()
            }

            objectName: "statusCard"
            width: Math.min(460, stage.width - 48)
            x: (stage.width - width) / 2
            y: Math.max(24, (stage.height - height) / 2)
            padding: 24
            Material.elevation: 1
            enabled: !leaving

            Loader {
                width: slot.availableWidth
                sourceComponent: slot.kind === "update-required" ? updateRequiredCard
                               : slot.kind === "connection-error" ? errorCard
                               : connectingCard
            }

            NumberAnimation {
                id: fadeIn
                target: slot
                property: "opacity"
                to: 1
                duration: screen.fadeDurationMs
            }
            NumberAnimation {
                id: fadeOut
                target: slot
                property: "opacity"
                to: 0
                duration: screen.fadeDurationMs
                onFinished: slot.destroy()
            }

            Component {
                id: connectingCard
                ConnectingState {
                    attempt: screen.shownAttempt(slot.snapshot)
                }
            }
            Component {
                id: errorCard
                ConnectionErrorState {
                    message: slot.snapshot.errorMessage
                    attempt: slot.snapshot.errorAttempt
                    maxAttempts: slot.snapshot.errorMaxAttempts
                    retryPending: slot.snapshot.phase === ConnectionPhase.WaitingForAutomaticRetry
                    onRetryRequested: screen.retry()
                }
            }
            Component {
                id: updateRequiredCard
                UpdateRequiredState {
                    metadata: slot.snapshot.metadata
                    policy: slot.snapshot.policy
                    onUpdateRequested: updateUrl => screen.openUpdate(updateUrl)
                }
            }
        }
    }
}
