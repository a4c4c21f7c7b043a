// The voice-effect buttons, compact: four small buttons 4 px apart, the chosen one tinted with
// the accent colour, the label also as tooltip. Least layer of the settings-window issue.
import QtQuick
import QtQuick.Controls
import Tessora.Platform

Row {
    id: root

    required property QtObject buttons

    readonly property bool dark: Appearance.dark

    objectName: "microphoneEffectButtons"
    spacing: 4

    Repeater {
        model: root.buttons.effects

        delegate: Button {
            required property var modelData
            required property int index

            objectName: "effectButton_" + index
            text: modelData.label
            font: SystemStyle.font("caption")
            padding: 4
            checkable: false
            highlighted: modelData.value === root.buttons.selected
            palette.button: highlighted ? SystemStyle.color("accent", root.dark) : undefined
            palette.buttonText: highlighted ? "white" : SystemStyle.color("primary", root.dark)
            ToolTip.visible: hovered
            ToolTip.text: modelData.label
            Accessible.name: modelData.label
            Accessible.checkable: true
            Accessible.checked: highlighted
            onClicked: root.buttons.choose(modelData.value)
        }
    }
}
