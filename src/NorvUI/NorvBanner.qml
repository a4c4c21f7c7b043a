// An inline notice: the kind's symbol, an optional title, the message and the caller's controls
// (the default property) on a card filled with the kind's tint, outlined 1 px inside its edge.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora.NorvDesign
import Tessora.NorvUI

Control {
    id: root

    property int kind: NorvBannerKind.Info
    property string title
    property string message
    default property alias controls: controlArea.data

    NorvBannerKind {
        id: look
        kind: root.kind
        colors: root.Norv.colors
        systemStyle: SystemStyle
    }

    padding: NorvSpacing.sm
    background: Rectangle {
        radius: NorvRadius.smShape
        color: look.fill
        border.width: 1
        border.color: look.border
    }
    contentItem: RowLayout {
        spacing: NorvSpacing.sm

        Symbol {
            objectName: "bannerSymbol"
            Layout.alignment: Qt.AlignTop
            implicitWidth: 16
            implicitHeight: 16
            size: 16
            name: look.symbol
            color: look.tint
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: NorvSpacing.xxs

            Text {
                objectName: "bannerTitle"
                Layout.fillWidth: true
                visible: root.title.length > 0
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: look.titleFont
                color: root.Norv.colors.text
            }
            NorvText {
                objectName: "bannerMessage"
                Layout.fillWidth: true
                role: NorvTextRole.Small
                source: root.message
                wrapMode: Text.Wrap
                color: root.Norv.colors.text
            }
        }
        RowLayout {
            id: controlArea
            Layout.alignment: Qt.AlignTop
            spacing: NorvSpacing.xs
        }
    }
}
