import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillpost

// What happens next after a failed attempt, and the retry button once nothing happens by itself.
ColumnLayout {
    id: section
    // -1 stands for an absent value.
    property int attempt: -1
    property int maxAttempts: -1
    property bool retryPending: false
    signal retryRequested()

    function buildAttemptsText(attempt, maxAttempts, retryPending) {
        const hasAttempt = attempt !== undefined && attempt !== null && attempt >= 0
        const hasMax = maxAttempts !== undefined && maxAttempts !== null && maxAttempts >= 0
        if (retryPending && hasAttempt && hasMax)
            return "Попытка " + attempt + " из " + maxAttempts
                    + " завершилась неудачно. Следующая начнется автоматически через 3 секунды."
        if (hasMax)
            return "Все " + maxAttempts
                    + " попытки завершились неудачно. Проверьте подключение к интернету и попробуйте еще раз."
        return "Подключиться автоматически не удалось. Попробуйте еще раз."
    }

    spacing: 16

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        MaterialIcon {
            objectName: "retryStateIcon"
            Layout.alignment: Qt.AlignTop
            icon: section.retryPending ? Icons.schedule : Icons.info
            size: 20
            color: Material.secondaryTextColor
        }
        Label {
            objectName: "attemptsText"
            text: section.buildAttemptsText(section.attempt, section.maxAttempts, section.retryPending)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    IconTextButton {
        objectName: "retryButton"
        visible: !section.retryPending
        Layout.fillWidth: true
        highlighted: true
        iconCode: Icons.refresh
        text: "Повторить"
        onClicked: section.retryRequested()
    }
}
