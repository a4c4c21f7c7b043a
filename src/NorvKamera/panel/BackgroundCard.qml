// The background card: the profile's background switch and the way to its editor.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

RowLayout {
    id: root

    required property QtObject card

    objectName: "backgroundCard"

    Switch {
        objectName: "backgroundToggle"
        text: qsTr("Hintergrund")
        checked: root.card.on
        onToggled: root.card.setOn(checked)
    }
    Item { Layout.fillWidth: true }
    Button {
        objectName: "editBackground"
        ControlSize.size: ControlSize.Small
        font.pixelSize: ControlSize.textSize
        text: qsTr("Hintergrund bearbeiten …")
        onClicked: root.card.edit()
    }
}
