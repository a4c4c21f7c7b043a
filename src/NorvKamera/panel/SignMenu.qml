// The away sign's menu: one entry per sign, the active one checked, then "Schilder bearbeiten …".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

Button {
    id: root

    required property QtObject card

    readonly property bool dark: Appearance.dark

    objectName: "signMenu"
    ControlSize.size: ControlSize.Small
    // The chips' colours above it, in the light and the dark look alike.
    palette.buttonText: CardLook.chipTextColor(false, root.dark)
    background: Rectangle {
        implicitHeight: 22
        radius: 5
        color: CardLook.chipColor(root.down, false, root.dark)
    }
    font: SystemStyle.font("caption")
    text: root.card.signLabel
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: qsTr("Schild")
    Accessible.description: root.card.signValue
    onClicked: menu.open()

    Menu {
        id: menu
        y: root.height

        Instantiator {
            model: root.card.signs
            delegate: MenuItem {
                required property var modelData
                text: modelData.label
                checkable: true
                checked: modelData.checked
                onTriggered: root.card.useSign(modelData.id)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "editSigns"
            text: qsTr("Schilder bearbeiten …")
            onTriggered: root.card.editSigns()
        }
    }
}
