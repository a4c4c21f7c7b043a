// A warning banner for an operation that may be retried only from `retryAt` on: it counts down
// once a second, then shows `message` and enables its "Retry" button (signal retry). The default
// property is the accessory left of the button. `text` is what the banner says now.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora.NorvDesign
import Tessora.NorvUI

Item {
    id: root

    property date retryAt
    property string message
    default property alias accessory: accessoryArea.data
    readonly property alias text: countdown.text
    signal retry()

    implicitWidth: banner.implicitWidth
    implicitHeight: banner.implicitHeight

    NorvRetryCountdown {
        id: countdown
        clock: UiClock
        retryAt: root.retryAt
        message: root.message
    }

    NorvBanner {
        id: banner
        anchors.fill: parent
        kind: NorvBannerKind.Warning
        message: countdown.text

        RowLayout {
            spacing: NorvSpacing.xs

            RowLayout {
                id: accessoryArea
                Layout.alignment: Qt.AlignVCenter
            }
            NorvSecondaryButton {
                objectName: "retryButton"
                Layout.alignment: Qt.AlignVCenter
                text: NorvStrings.retry
                enabled: countdown.canRetry
                onClicked: root.retry()
            }
        }
    }
}
