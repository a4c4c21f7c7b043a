// An empty state; `withAction` hands it an action that does nothing.
import QtQuick
import QtQuick.Layouts
import Tessora.NorvUI

NorvPage {
    id: root

    property string title
    property string message
    property string actionTitle
    property bool withAction

    objectName: "emptyStatePage"
    implicitWidth: 480

    NorvEmptyState {
        objectName: "emptyState"
        Layout.fillWidth: true
        symbol: "tray"
        title: root.title
        message: root.message
        actionTitle: root.actionTitle
        action: root.withAction ? function() {} : undefined
    }
}
