// The active profile's framed group: header, tiles and, while a card is open, its detail card.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora

Rectangle {
    id: root

    required property QtObject group

    readonly property bool dark: Appearance.dark

    objectName: "profileGroup"
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 16
    radius: 14
    color: CardLook.groupColor(root.dark)
    border.width: 1
    border.color: CardLook.groupBorderColor(root.dark)
    Accessible.role: Accessible.Grouping
    Accessible.name: root.group.accessibleName

    ColumnLayout {
        id: column
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 8

        ProfileHeader {
            Layout.fillWidth: true
            group: root.group
        }
        ProfileTiles {
            Layout.fillWidth: true
            group: root.group
        }
        DetailCard {
            Layout.fillWidth: true
            visible: root.group.detail.card >= 0
            detail: root.group.detail
        }
    }
}
