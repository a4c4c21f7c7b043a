// The tray panel: the three status lines and the quit button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Pane {
    id: root
    required property var panel

    padding: 16

    ColumnLayout {
        spacing: 8

        Label { objectName: "cameraLine"; text: root.panel.cameraLine }
        Label { objectName: "virtualCameraLine"; text: root.panel.virtualCameraLine }
        Label { objectName: "privacyLine"; text: root.panel.privacyLine }
        Button {
            objectName: "quit"
            Layout.topMargin: 8
            text: qsTr("Beenden")
            onClicked: root.panel.quit()
        }
    }
}
