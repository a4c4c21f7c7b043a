// One orange row per program that records a real microphone directly, with the advice how to
// switch it over.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora

ColumnLayout {
    id: root

    required property QtObject section

    readonly property bool dark: Appearance.dark

    objectName: "microphoneBypassHint"
    spacing: 8

    Repeater {
        model: root.section.bypass

        delegate: Rectangle {
            required property var modelData

            objectName: "bypass_" + modelData.app
            Layout.fillWidth: true
            implicitHeight: row.implicitHeight + 16
            radius: 10
            color: CardLook.bypassColor(root.dark)
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.status
            Accessible.description: modelData.advice

            RowLayout {
                id: row
                x: 8
                y: 8
                width: parent.width - 16
                spacing: 6

                Symbol {
                    Layout.alignment: Qt.AlignTop
                    implicitWidth: 14
                    implicitHeight: 14
                    size: 13
                    name: "exclamationmark.triangle.fill"
                    color: CardLook.bypassSymbolColor(root.dark)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Text {
                        Layout.fillWidth: true
                        text: modelData.status
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: SystemStyle.family
                        font.pixelSize: SystemStyle.font("caption").pixelSize
                        font.weight: Font.DemiBold
                        color: SystemStyle.color("primary", root.dark)
                    }
                    Text {
                        Layout.fillWidth: true
                        text: modelData.advice
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font: SystemStyle.font("caption")
                        color: SystemStyle.color("primary", root.dark)
                    }
                }
            }
        }
    }
}
