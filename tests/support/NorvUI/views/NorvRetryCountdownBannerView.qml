// One retry banner on the kit's background.
import QtQuick
import QtQuick.Layouts
import Tessora.NorvUI

NorvPage {
    id: root

    property date retryAt
    property string message

    objectName: "retryPage"
    implicitWidth: 480

    NorvRetryCountdownBanner {
        objectName: "retryCountdownBanner"
        Layout.fillWidth: true
        retryAt: root.retryAt
        message: root.message
    }
}
