// A window whose view does not exist yet: its title, what it will be, and a close button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Pane {
    id: root
    required property var scene

    padding: 24

    ColumnLayout {
        spacing: 16

        Label {
            text: root.scene.title
            font.pixelSize: 22
        }
        Label { text: root.scene.note }
        Button {
            objectName: "close"
            Layout.alignment: Qt.AlignRight
            text: qsTr("Schließen")
            onClicked: root.scene.close()
        }
    }
}
