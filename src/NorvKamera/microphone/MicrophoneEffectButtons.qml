// The voice-effect buttons, compact: four small buttons 4 px apart sharing the width they are
// given, drawn like the privacy chips (the chosen one on the accent colour, the others in the
// chips' colour of the light or dark look), the label also as tooltip. Least layer of the
// settings-window issue.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

RowLayout {
    id: root

    required property QtObject buttons

    readonly property bool dark: Appearance.dark

    objectName: "microphoneEffectButtons"
    spacing: 4

    Repeater {
        model: root.buttons.effects

        delegate: AbstractButton {
            id: button

            required property var modelData
            required property int index

            readonly property bool chosen: modelData.value === root.buttons.selected

            objectName: "effectButton_" + index
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            padding: 4
            text: modelData.label
            font: SystemStyle.font("caption")
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: modelData.label
            Accessible.role: Accessible.Button
            Accessible.name: modelData.label
            Accessible.checkable: true
            Accessible.checked: chosen
            onClicked: root.buttons.choose(modelData.value)

            background: Rectangle {
                radius: 5
                color: CardLook.chipColor(button.chosen, false, root.dark)
            }
            contentItem: Text {
                text: button.text
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                font: button.font
                color: CardLook.chipTextColor(button.chosen, root.dark)
            }
        }
    }
}
