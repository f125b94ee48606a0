import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// The shared history of sent codes on the scanner screen: progress while first read, a retry button
// when reading failed, a note when empty, otherwise one row per code with its repeat button.
Pane {
    id: card
    // AsyncValuePhase of what is shown, the number of rows, the rows themselves.
    property int phase: AsyncValuePhase.Loading
    property int count: 0
    property var rows: null
    property bool isSending: false
    signal repeatRequested(int row)
    signal retryRequested()

    padding: 20
    background: CardBackground {}

    ColumnLayout {
        width: card.availableWidth
        spacing: 8

        RowLayout {
            spacing: 8
            Layout.fillWidth: true

            MaterialIcon {
                icon: Icons.history
                size: 22
                color: Material.primary
            }
            Label {
                text: "Общая история кодов"
                font.pixelSize: 16
                font.bold: true
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "historyCount"
                visible: card.phase === AsyncValuePhase.Data
                text: String(card.count)
                color: Material.secondaryTextColor
                font.bold: true
            }
        }
        Label {
            text: "Повторная отправка выполняется текущему получателю."
            color: Material.secondaryTextColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        BusyIndicator {
            objectName: "historyProgress"
            visible: card.phase === AsyncValuePhase.Loading
            running: visible
            Layout.alignment: Qt.AlignHCenter
        }
        IconTextButton {
            objectName: "historyRetryButton"
            visible: card.phase === AsyncValuePhase.Failed
            text: "Не удалось загрузить. Повторить"
            iconCode: Icons.refresh
            flat: true
            Layout.alignment: Qt.AlignHCenter
            onClicked: card.retryRequested()
        }
        Label {
            objectName: "historyEmpty"
            visible: card.phase === AsyncValuePhase.Data && card.count === 0
            text: "Здесь появятся успешные и ошибочные попытки отправки."
            color: Material.hintTextColor
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
        }
        ColumnLayout {
            objectName: "historyRows"
            visible: card.phase === AsyncValuePhase.Data && card.count > 0
            spacing: 0
            Layout.fillWidth: true

            Repeater {
                model: card.rows
                delegate: SentCodeHistoryRow {
                    isSending: card.isSending
                    Layout.fillWidth: true
                    onRepeatRequested: card.repeatRequested(index)
                }
            }
        }
    }
}
