// The privacy mode's name over a mirror picture: a white label on a panelRed capsule; nothing
// for live.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora

Rectangle {
    id: root

    property int mode: 0

    PrivacyBadgeLook {
        id: look
        mode: root.mode
    }

    objectName: "privacyBadge"
    visible: look.shown
    implicitWidth: row.implicitWidth + 12
    implicitHeight: row.implicitHeight + 6
    radius: height / 2
    color: TileLook.panelRed
    Accessible.role: Accessible.StaticText
    Accessible.name: look.text

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4

        Symbol {
            implicitWidth: 12
            implicitHeight: 12
            size: 11
            name: look.symbol
            color: "white"
        }
        Text {
            objectName: "privacyBadgeText"
            text: look.text
            textFormat: Text.PlainText
            font.family: SystemStyle.family
            font.pixelSize: SystemStyle.font("caption").pixelSize
            font.bold: true
            color: "white"
        }
    }
}
