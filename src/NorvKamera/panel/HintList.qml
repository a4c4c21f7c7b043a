// The readiness hints over a picture: up to three rows on black at 60 %, each with its fix's
// button where the owner offers one. No background of its own.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

ColumnLayout {
    id: root

    required property QtObject hints

    objectName: "hintList"
    spacing: 4

    Repeater {
        model: root.hints.rows

        delegate: Rectangle {
            required property var modelData
            required property int index

            objectName: "hint_" + modelData.id
            implicitWidth: row.implicitWidth + 12
            implicitHeight: row.implicitHeight + 6
            radius: 6
            color: CardLook.hintBackgroundColor()

            RowLayout {
                id: row
                x: 6
                y: 3
                spacing: 6

                Symbol {
                    implicitWidth: 12
                    implicitHeight: 12
                    size: 11
                    name: modelData.symbol
                    color: modelData.color
                }
                Text {
                    text: modelData.text
                    textFormat: Text.PlainText
                    font: SystemStyle.font("caption")
                    color: modelData.color
                }
                Button {
                    objectName: "hintFix_" + modelData.id
                    visible: modelData.fixLabel.length > 0
                    highlighted: true
                    ControlSize.size: ControlSize.Mini
                    font.pixelSize: ControlSize.textSize
                    text: modelData.fixLabel
                    onClicked: root.hints.fix(index)
                }
            }
        }
    }
}
