import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The root layout every screen shares: status bar, update banner, content, device UID footer.
Item {
    id: app
    readonly property ConnectionNotifier connection: AppScope.connection
    readonly property bool connected: connection.phase === ConnectionPhase.Connected
    readonly property bool showsUpdateBanner: connected && connection.hasMetadata && connection.hasPolicy
                                              && connection.policyStatus === ClientPolicyStatus.UpdateAvailable
    readonly property bool showsFooter: connection.uid !== ""

    // Screens by the router's screen name; a name outside the table shows NotFoundScreen. Each is loaded by
    // its address when first shown, so a start loads only what the first screen needs: the sender's screens
    // bring the camera pages and with them the multimedia stack.
    readonly property var screens: ({
        "StartScreen": "../features/StartScreen.qml",
        "UidScreen": "../features/receiver/UidScreen.qml",
        "OutputModeScreen": "../features/receiver/OutputModeScreen.qml",
        "TargetDeviceScreen": "../features/sender/TargetDeviceScreen.qml",
        "ScannerScreen": "../features/sender/ScannerScreen.qml"
    })

    // Said once a run: the system's keyring could not be used, so the token is in an owner-only file.
    property bool keyringNoticeShown: false
    Connections {
        target: app.connection
        function onStateChanged() {
            if (app.connection.tokenWithoutKeyring && !app.keyringNoticeShown) {
                app.keyringNoticeShown = true
                AppScope.showNotice("Хранилище паролей недоступно: токен устройства сохранён в файле, доступном только вашей учётной записи")
            }
        }
    }

    implicitWidth: 1024
    implicitHeight: 720

    // Shown only where the desktop has a system tray.
    TrayIcon {
        objectName: "trayIcon"
        connection: app.connection
        window: app.Window.window
    }

    Pane {
        anchors.fill: parent
        padding: 0
        // The window is painted in the same colour: a second full-window fill is a cost in every frame where
        // the renderer is software (a virtual machine, a remote desktop without a GPU).
        background: null

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            ProductStatusHeader {
                objectName: "productStatusHeader"
                Layout.fillWidth: true
            }

            Loader {
                objectName: "updateBannerSlot"
                Layout.fillWidth: true
                active: app.showsUpdateBanner
                visible: active
                sourceComponent: AvailableUpdateBanner {
                    objectName: "updateBanner"
                    metadata: app.connection.metadata
                    policy: app.connection.policy
                }
            }

            Loader {
                objectName: "loadingContent"
                Layout.fillWidth: true
                Layout.fillHeight: true
                active: !app.connected
                visible: active
                sourceComponent: LoadingScreen { objectName: "loadingScreen" }
            }

            Loader {
                objectName: "routedContent"
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Rebuilt from the current path whenever the connection comes back.
                active: app.connected
                visible: active
                source: Qt.resolvedUrl(app.screens[AppScope.router.screen] ?? "../features/NotFoundScreen.qml")
            }

            DeviceUidFooter {
                objectName: "deviceUidFooter"
                Layout.fillWidth: true
                visible: app.showsFooter
                uid: app.connection.uid
            }
        }
    }

    TransientNoticeArea {
        anchors.fill: parent
    }
}
