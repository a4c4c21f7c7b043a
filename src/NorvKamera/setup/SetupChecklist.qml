// The setup checklist of the panel. Least layer: only its headline; the onboarding issue
// completes it (the steps, the path line).
import QtQuick
import QtQuick.Layouts
import Tessora.Platform

ColumnLayout {
    id: root

    objectName: "setupChecklist"
    spacing: 6

    Text {
        objectName: "setupChecklistTitle"
        Layout.fillWidth: true
        text: qsTr("In einer Minute fertig")
        textFormat: Text.PlainText
        font: SystemStyle.font("headline")
        color: SystemStyle.color("primary", root.Appearance.dark)
    }
}
