pragma Singleton
import QtQuick

// Code points of the Material Icons font used by the screens.
QtObject {
    readonly property string openInNew: "\ue89e"
    readonly property string privacyTip: "\uf0dc"
    readonly property string fingerprint: "\ue90d"
    readonly property string contentCopy: "\ue14d"
    readonly property string check: "\ue5ca"
    readonly property string checkCircle: "\ue86c"
    readonly property string close: "\ue5cd"
    readonly property string zoomIn: "\ue8ff"
    readonly property string zoomOut: "\ue900"
    readonly property string qrCodeScanner: "\uf206"
    readonly property string qrCode: "\uef6b"
    readonly property string wifiOff: "\ue648"
    readonly property string schedule: "\ue8b5"
    readonly property string info: "\ue88e"
    readonly property string refresh: "\ue5d5"
    readonly property string systemUpdate: "\ue62a"
    readonly property string arrowBack: "\ue5c4"
    readonly property string arrowForward: "\ue5c8"
    readonly property string errorOutline: "\ue001"
    // The sender's screens.
    readonly property string badge: "\uea67"
    readonly property string error: "\ue000"
    readonly property string history: "\ue889"
    readonly property string photoCamera: "\ue412"
    readonly property string replay: "\ue042"
    readonly property string send: "\ue163"
    readonly property string sendToMobile: "\uf05c"
    // The receiver's output mode screen and its dialogs.
    readonly property string inventory: "\ue1a1"
    readonly property string keyboard: "\ue312"
    readonly property string cable: "\uefe6"
    readonly property string integrationInstructions: "\uef54"
    readonly property string checkCircleOutline: "\ue92d"
    readonly property string tune: "\ue429"
    readonly property string edit: "\ue3c9"
    readonly property string web: "\ue051"
    readonly property string deleteSweep: "\ue16c"
    // Allowed senders.
    readonly property string block: "\ue14b"
    readonly property string group: "\ue7ef"
    readonly property string personAdd: "\ue7fe"
    readonly property string deleteOutline: "\ue92e"
}
