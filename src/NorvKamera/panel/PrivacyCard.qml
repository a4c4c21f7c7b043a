// The privacy block: the big privacy button, the three mode chips and, for the away sign, the
// sign menu. Private, the button is panelRed with white content.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

ColumnLayout {
    id: root

    required property QtObject card

    readonly property bool dark: Appearance.dark
    readonly property bool marked: root.card.isPrivate

    objectName: "privacyCard"
    spacing: 8

    AbstractButton {
        objectName: "privacyButton"
        Layout.fillWidth: true
        padding: 10
        Accessible.role: Accessible.Button
        Accessible.name: root.card.title
        Accessible.description: root.card.explanation
        Accessible.selectable: true
        Accessible.selected: root.marked
        onClicked: root.card.togglePrivacy()

        background: Rectangle {
            radius: 12
            color: CardLook.surfaceColor(root.marked, root.dark)
        }
        contentItem: RowLayout {
            spacing: 10

            Rectangle {
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
                radius: 15
                color: CardLook.discColor(root.marked, root.dark)

                Symbol {
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    size: 13
                    name: root.card.symbol
                    color: CardLook.iconColor(root.marked, root.dark)
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1

                Text {
                    objectName: "privacyTitle"
                    text: root.card.title
                    textFormat: Text.PlainText
                    font: SystemStyle.font("headline")
                    color: CardLook.contentColor(root.marked, root.dark)
                }
                Text {
                    objectName: "privacyExplanation"
                    Layout.fillWidth: true
                    text: root.card.explanation
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: SystemStyle.font("caption")
                    color: CardLook.detailColor(root.marked, root.dark)
                }
            }
            Text {
                objectName: "privacyShortcut"
                Layout.leftMargin: 4
                visible: root.card.shortcut.length > 0
                text: root.card.shortcut
                textFormat: Text.PlainText
                font.family: SystemStyle.monoFamily
                font.pixelSize: SystemStyle.font("caption").pixelSize
                color: CardLook.detailColor(root.marked, root.dark)
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 6

        Repeater {
            model: root.card.chips

            delegate: AbstractButton {
                required property var modelData

                objectName: "privacyChip_" + modelData.mode
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                topPadding: 4
                bottomPadding: 4
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.text: modelData.tooltip
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
                Accessible.selectable: true
                Accessible.selected: modelData.selected
                onClicked: root.card.chooseMode(modelData.mode)

                background: Rectangle {
                    radius: height / 2
                    color: CardLook.chipColor(modelData.selected, root.marked, root.dark)
                }
                contentItem: RowLayout {
                    spacing: 4

                    Item { Layout.fillWidth: true }
                    Symbol {
                        implicitWidth: 12
                        implicitHeight: 12
                        size: 11
                        name: modelData.symbol
                        color: CardLook.chipTextColor(modelData.selected, root.dark)
                    }
                    Text {
                        text: modelData.title
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        font: SystemStyle.font("caption")
                        color: CardLook.chipTextColor(modelData.selected, root.dark)
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }
    SignMenu {
        Layout.fillWidth: true
        visible: root.card.showsSignMenu
        card: root.card
    }
}
