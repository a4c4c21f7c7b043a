// The microphone tile with its compact input menu at the end while the plug-in is there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

Tile {
    id: root

    required property QtObject tile

    objectName: "microphoneTile"
    title: root.tile.title
    value: root.tile.value
    symbol: root.tile.symbol
    active: root.tile.active
    warning: root.tile.warning
    trailing: root.tile.hasInputMenu ? inputMenu : null
    onActivated: root.tile.press()

    Component {
        id: inputMenu

        AbstractButton {
            id: menuButton
            objectName: "microphoneInputMenu"
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Echtes Mikrofon")
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("Echtes Mikrofon")
            Accessible.description: root.tile.inputName
            onClicked: menu.open()

            contentItem: Text {
                text: root.tile.inputLabel
                textFormat: Text.PlainText
                maximumLineCount: 1
                font: SystemStyle.font("caption")
                color: SystemStyle.color("secondary", root.dark)
            }

            Menu {
                id: menu
                y: menuButton.height

                Instantiator {
                    model: root.tile.inputRows
                    delegate: MenuItem {
                        required property var modelData
                        text: modelData.name
                        checkable: true
                        checked: modelData.checked
                        onTriggered: root.tile.chooseInput(modelData.uid)
                    }
                    onObjectAdded: (index, object) => menu.insertItem(index, object)
                    onObjectRemoved: (index, object) => menu.removeItem(object)
                }
                MenuSeparator {}
                MenuItem {
                    objectName: "soundSettings"
                    text: qsTr("Ton-Einstellungen …")
                    onTriggered: root.tile.openSoundSettings()
                }
            }
        }
    }
}
