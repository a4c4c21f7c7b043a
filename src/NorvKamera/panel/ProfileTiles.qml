// The profile's six tiles in two columns: framing, light, voice, camera, background and the
// interpreter's tile.
import QtQuick
import QtQuick.Layouts
import Tessora

GridLayout {
    id: root

    required property QtObject group

    columns: 2
    columnSpacing: 8
    rowSpacing: 8

    Repeater {
        model: root.group.tiles

        delegate: Tile {
            required property var modelData
            required property int index

            objectName: ["framingTile", "lightTile", "voiceTile", "cameraTile",
                         "backgroundTile"][index]
            Layout.fillWidth: true
            Layout.minimumWidth: 10
            Layout.preferredWidth: 1
            title: modelData.title
            value: modelData.value
            symbol: modelData.symbol
            active: modelData.active
            warning: modelData.warning
            selected: modelData.selected
            onActivated: root.group.press(index)
        }
    }
    UebersetzenKachel {
        Layout.fillWidth: true
        Layout.minimumWidth: 10
        Layout.preferredWidth: 1
        kachel: root.group.uebersetzen
        offen: root.group.uebersetzenOffen
        onAktion: root.group.toggleUebersetzen()
    }
}
