// The feedback kit's sheet in the window "Feedback & Support". Least layer until the feedback
// views arrive: it says that feedback is not available yet and offers the kit's "Close", which
// calls the window's dismiss action.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.NorvUI

Pane {
    id: root
    required property var window

    padding: 24

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        Label {
            text: qsTr("Feedback & Support")
            font.pixelSize: 22
        }
        Label {
            text: qsTr("Feedback und Support-Anfragen sind noch nicht verfügbar.")
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Item { Layout.fillHeight: true }
        Button {
            objectName: "close"
            Layout.alignment: Qt.AlignRight
            text: NorvStrings.close
            onClicked: root.window.dismiss()
        }
    }
}
