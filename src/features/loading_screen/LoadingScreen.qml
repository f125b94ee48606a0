import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// What the connection is doing while it is not connected: one card, chosen from the holder's current
// state. A new card key cross-fades the cards; the same key updates the card in place.
Item {
    id: screen
    // The holder this screen watches (tests may hand in a stand-in with its properties, `stateChanged`
    // and `retryNow()`).
    property var connection: AppScope.connection
    // The kind and key of the card that shows the current state.
    property string cardKind: ""
    property string cardKey: ""
    // The card being shown (a card that fades out is no longer it).
    property var currentCard: null
    readonly property int fadeDurationMs: 250

    function shownAttempt(attempt) { return Math.min(3, Math.max(1, attempt)) }
    function openUpdate(updateUrl) { updateOpener.open(updateUrl) }
    function retry() { screen.connection.retryNow() }

    function kindOf(c) {
        if (c.phase === ConnectionPhase.UpdateRequired && c.hasMetadata && c.hasPolicy)
            return "update-required"
        if (c.phase === ConnectionPhase.ConnectedElsewhere)
            return "connected-elsewhere"
        if (c.phase === ConnectionPhase.Connecting || !c.hasError)
            return "connecting"
        return "connection-error"
    }
    // What a card shows, copied: a card that fades out goes on showing what it showed.
    function snapshotOf(c) {
        return {
            attempt: shownAttempt(c.attempt),
            message: c.errorMessage,
            errorAttempt: c.errorAttempt,
            errorMaxAttempts: c.errorMaxAttempts,
            retryPending: c.phase === ConnectionPhase.WaitingForAutomaticRetry,
            metadata: { version: c.metadata.version, build: c.metadata.build },
            policy: { minimumVersion: c.policy.minimumVersion, minimumBuild: c.policy.minimumBuild,
                      updateUrl: c.policy.updateUrl }
        }
    }

    function showCurrentState() {
        cardKind = kindOf(connection)
        const snapshot = snapshotOf(connection)
        cardKey = cardKind === "connecting" ? "connecting-" + snapshot.attempt : cardKind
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
            property var snapshot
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
            background: CardBackground {}
            enabled: !leaving

            Loader {
                width: slot.availableWidth
                sourceComponent: slot.kind === "update-required" ? updateRequiredCard
                               : slot.kind === "connection-error" ? errorCard
                               : slot.kind === "connected-elsewhere" ? elsewhereCard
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
                    attempt: slot.snapshot.attempt
                }
            }
            Component {
                id: errorCard
                ConnectionErrorState {
                    message: slot.snapshot.message
                    attempt: slot.snapshot.errorAttempt
                    maxAttempts: slot.snapshot.errorMaxAttempts
                    retryPending: slot.snapshot.retryPending
                    onRetryRequested: screen.retry()
                }
            }
            Component {
                id: elsewhereCard
                ConnectedElsewhereState {
                    onTakeOverRequested: screen.retry()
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
