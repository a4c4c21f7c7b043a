// The camera card: one row per camera, the selected one checked; "Keine Kamera gefunden" when
// there is none.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

ColumnLayout {
    id: root

    required property QtObject card

    readonly property bool dark: Appearance.dark

    objectName: "cameraCard"
    spacing: 2

    Text {
        objectName: "noCamera"
        visible: root.card.rows.length === 0
        text: root.card.emptyText
        textFormat: Text.PlainText
        font: SystemStyle.font("body")
        color: SystemStyle.color("secondary", root.dark)
    }
    Repeater {
        model: root.card.rows

        delegate: AbstractButton {
            required property var modelData
            required property int index

            objectName: "cameraRow_" + index
            Layout.fillWidth: true
            topPadding: 4
            bottomPadding: 4
            leftPadding: 6
            rightPadding: 6
            Accessible.role: Accessible.Button
            Accessible.name: modelData.name
            Accessible.selectable: true
            Accessible.selected: modelData.checked
            onClicked: root.card.choose(modelData.id)

            contentItem: RowLayout {
                Text {
                    Layout.fillWidth: true
                    text: modelData.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: SystemStyle.font("callout")
                    color: SystemStyle.color("primary", root.dark)
                }
                Symbol {
                    objectName: "cameraCheck"
                    visible: modelData.checked
                    implicitWidth: 14
                    implicitHeight: 14
                    size: 13
                    name: "checkmark"
                    color: SystemStyle.color("accent", root.dark)
                }
            }
        }
    }
}
