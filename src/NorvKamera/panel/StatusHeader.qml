// The panel's status line: the state's symbol on its circle, title and detail, and the
// settings button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform

RowLayout {
    id: root

    required property QtObject header

    readonly property bool dark: Appearance.dark

    objectName: "statusHeader"
    spacing: 10

    Rectangle {
        objectName: "statusCircle"
        Layout.preferredWidth: 28
        Layout.preferredHeight: 28
        radius: 14
        color: root.header.circleColor(root.header.tone, root.dark)
        Accessible.ignored: true

        Symbol {
            objectName: "statusSymbol"
            anchors.centerIn: parent
            width: 16
            height: 16
            size: 13
            name: root.header.symbol
            color: "white"
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: root.header.detail.length > 0
                         ? root.header.title + ", " + root.header.detail : root.header.title

        Text {
            objectName: "statusTitle"
            Layout.fillWidth: true
            text: root.header.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: SystemStyle.font("headline")
            color: SystemStyle.color("primary", root.dark)
        }
        Text {
            objectName: "statusDetail"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.header.detail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            font: SystemStyle.font("caption")
            color: SystemStyle.color("secondary", root.dark)
        }
    }
    Item { Layout.minimumWidth: 4 }
    ToolButton {
        objectName: "settingsButton"
        flat: true
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Einstellungen …")
        Accessible.name: qsTr("Einstellungen …")
        onClicked: root.header.openSettings()

        contentItem: Symbol {
            implicitWidth: 18
            implicitHeight: 18
            size: 15
            name: "gearshape"
            color: SystemStyle.color("primary", root.dark)
        }
    }
}
