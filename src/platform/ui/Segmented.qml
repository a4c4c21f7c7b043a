// A segmented control: one checkable button per entry of `model` ([{value, text}]), the one
// whose value equals `value` checked. Choosing a segment only reports it (`activated`); the
// owner changes `value` through its model, so a refused choice (a cancelled file dialog) leaves
// the previous segment checked. `enabled` applies to the control as a whole.
import QtQuick
import QtQuick.Controls
import Tessora.Platform

Control {
    id: root

    property var model: []
    property var value

    signal activated(var value)

    padding: 0
    implicitHeight: ControlSize.height

    ButtonGroup {
        id: group
    }

    contentItem: Row {
        spacing: 0

        Repeater {
            model: root.model

            delegate: Button {
                required property var modelData
                required property int index

                objectName: root.objectName + "_" + index
                text: modelData.text
                height: root.availableHeight
                font.pixelSize: root.ControlSize.textSize
                ButtonGroup.group: group
                // The owner moves the check by changing `value`; a click must not check the
                // button by itself, or a refused choice would leave it checked.
                checkable: false
                checked: modelData.value === root.value
                Accessible.checkable: true
                Accessible.checked: checked
                onClicked: root.activated(modelData.value)
            }
        }
    }
}
