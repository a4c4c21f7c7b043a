// The mirror window's content: the live output at 16:9 on black, mirrored as the settings say,
// with the readiness hints bottom left (no fix buttons), in a rounded shape over a clear window.
// A click anywhere asks the window to close.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

Item {
    id: root
    objectName: "mirrorPanelContent"
    required property var model
    // The HintList of the window, made without fixes.
    required property var hints
    property bool flipped: true

    signal closeRequested()

    implicitWidth: 320
    implicitHeight: 180

    LiveMirror {
        objectName: "mirrorWindowPicture"
        anchors.fill: parent
        model: root.model
        flipped: root.flipped
        cornerRadius: 10
    }

    Column {
        objectName: "mirrorWindowHints"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 6
        spacing: 4

        Repeater {
            model: root.hints.rows
            delegate: Rectangle {
                required property var modelData
                width: hintRow.implicitWidth + 12
                height: hintRow.implicitHeight + 6
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.6)

                RowLayout {
                    id: hintRow
                    anchors.centerIn: parent
                    spacing: 4
                    Symbol {
                        name: modelData.symbol
                        size: 11
                        color: modelData.color
                        Layout.preferredWidth: 11
                        Layout.preferredHeight: 11
                    }
                    Label {
                        text: modelData.text
                        color: "white"
                        font: SystemStyle.font("caption")
                    }
                }
            }
        }
    }

    TapHandler {
        onTapped: root.closeRequested()
    }
}
