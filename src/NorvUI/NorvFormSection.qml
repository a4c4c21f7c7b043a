// A titled card that groups the rows of a form (the default property), with an optional
// footnote: the title as a kicker, the card on the panel colour with a 1 px border.
import QtQuick
import QtQuick.Layouts
import Tessora.NorvDesign
import Tessora.NorvUI

ColumnLayout {
    id: root

    property string title
    property string footer
    default property alias content: cardColumn.data

    spacing: NorvSpacing.xs

    NorvText {
        objectName: "sectionTitle"
        Layout.fillWidth: true
        visible: root.title.length > 0
        role: NorvTextRole.Kicker
        source: root.title
    }
    Rectangle {
        objectName: "sectionCard"
        Layout.fillWidth: true
        implicitWidth: cardColumn.implicitWidth + 2 * NorvSpacing.md
        implicitHeight: cardColumn.implicitHeight + 2 * NorvSpacing.md
        radius: NorvRadius.mdShape
        color: root.Norv.colors.surfacePanel
        border.width: 1
        border.color: root.Norv.colors.border

        ColumnLayout {
            id: cardColumn
            x: NorvSpacing.md
            y: NorvSpacing.md
            width: parent.width - 2 * NorvSpacing.md
            spacing: NorvSpacing.sm
        }
    }
    NorvText {
        objectName: "sectionFooter"
        Layout.fillWidth: true
        visible: root.footer.length > 0
        role: NorvTextRole.Small
        source: root.footer
        wrapMode: Text.Wrap
        color: root.Norv.colors.textMuted
    }
}
