// The interpreter's tile: a Tile "Übersetzen" whose card is the interpreter card. Least layer of
// the interpreter-UI issue.
import QtQuick
import Tessora

Tile {
    id: root

    required property QtObject kachel
    property bool offen: false

    signal aktion()

    objectName: "uebersetzenTile"
    title: qsTr("Übersetzen")
    symbol: "character.bubble"
    value: root.kachel.value
    active: root.kachel.active
    selected: root.offen
    onActivated: root.aktion()
}
