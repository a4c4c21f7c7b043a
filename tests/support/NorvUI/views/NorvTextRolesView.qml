// The six text roles in the platform's family (left) and in the brand faces (right).
import QtQuick
import QtQuick.Layouts
import Tessora.NorvDesign

NorvPage {
    objectName: "textRoles"

    GridLayout {
        columns: 2
        columnSpacing: NorvSpacing.xl
        rowSpacing: NorvSpacing.sm

        Repeater {
            model: [
                { role: NorvTextRole.Display, name: "display", text: "Display" },
                { role: NorvTextRole.H2, name: "h2", text: "Überschrift H2" },
                { role: NorvTextRole.H3, name: "h3", text: "Überschrift H3" },
                { role: NorvTextRole.Body, name: "body", text: "Fliesstext" },
                { role: NorvTextRole.Small, name: "small", text: "Nebentext" },
                { role: NorvTextRole.Kicker, name: "kicker", text: "Kicker" }
            ]

            delegate: RowLayout {
                required property var modelData
                Layout.columnSpan: 2
                spacing: NorvSpacing.xl

                NorvText {
                    objectName: modelData.name + "Plain"
                    Layout.preferredWidth: 260
                    role: modelData.role
                    source: modelData.text
                }
                NorvText {
                    objectName: modelData.name + "Brand"
                    Layout.preferredWidth: 260
                    role: modelData.role
                    brand: true
                    source: modelData.text
                }
            }
        }
    }
}
