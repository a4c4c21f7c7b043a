// A capsule with an optional symbol and a short word in the kind's colour, on a fill of that
// colour at 0.14 with a 1 px border at 0.35.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora.NorvDesign
import Tessora.NorvUI

Rectangle {
    id: root

    property string text
    property int kind: NorvBadgeKind.Neutral
    property string symbol

    NorvBadgeKind {
        id: look
        kind: root.kind
        colors: root.Norv.colors
        systemStyle: SystemStyle
    }

    implicitWidth: row.implicitWidth + 2 * NorvSpacing.xs
    implicitHeight: row.implicitHeight + 6
    radius: height / 2
    color: look.fill
    border.width: 1
    border.color: look.border
    Accessible.role: Accessible.StaticText
    Accessible.name: root.text

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: NorvSpacing.xxs

        Symbol {
            objectName: "badgeSymbol"
            visible: root.symbol.length > 0
            implicitWidth: 11
            implicitHeight: 11
            size: 11
            name: root.symbol
            color: look.color
        }
        Text {
            objectName: "badgeText"
            text: root.text
            textFormat: Text.PlainText
            font: look.font
            color: look.color
        }
    }
}
