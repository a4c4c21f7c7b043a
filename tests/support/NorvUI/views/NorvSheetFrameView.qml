// A sheet frame with a body of `contentHeight` and two actions; `maxHeight`, when given, is set
// as NorvSheet.maxHeight above the frame.
import QtQuick
import QtQuick.Layouts
import Tessora.NorvDesign
import Tessora.NorvUI

Item {
    id: root

    property real contentHeight: 2000
    property string subtitle
    property var maxHeight

    objectName: "sheetView"
    implicitWidth: frame.implicitWidth
    implicitHeight: frame.implicitHeight
    NorvSheet.maxHeight: root.maxHeight

    NorvSheetFrame {
        id: frame
        objectName: "sheetFrame"
        anchors.fill: parent
        title: "Feedback senden"
        subtitle: root.subtitle

        Repeater {
            model: Math.max(1, Math.ceil(root.contentHeight / 100))

            delegate: Rectangle {
                required property int index
                objectName: "row" + index
                Layout.fillWidth: true
                implicitHeight: 100
                color: index % 2 ? frame.Norv.colors.surfacePanel : frame.Norv.colors.surfaceElev

                NorvText {
                    anchors.centerIn: parent
                    role: NorvTextRole.Body
                    source: "Zeile " + (parent.index + 1)
                }
            }
        }

        actions: [
            NorvGhostButton {
                objectName: "cancelButton"
                text: NorvStrings.cancel
            },
            NorvPrimaryButton {
                objectName: "saveButton"
                text: NorvStrings.save
            }
        ]
    }
}
