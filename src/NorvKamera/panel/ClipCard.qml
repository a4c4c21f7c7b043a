// The clip block: the record button with its status line (ticking while recording) and, once a
// clip is saved, the button that shows it in the file manager.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

Rectangle {
    id: root

    required property QtObject card

    readonly property bool dark: Appearance.dark
    readonly property bool marked: root.card.recording

    objectName: "clipCard"
    implicitHeight: row.implicitHeight + 20
    radius: 12
    color: CardLook.surfaceColor(root.marked, root.dark)

    RowLayout {
        id: row
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 6

        AbstractButton {
            objectName: "clipButton"
            Layout.fillWidth: true
            enabled: !root.card.saving
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: root.card.tooltip
            Accessible.role: Accessible.Button
            Accessible.name: root.card.title
            Accessible.description: root.card.statusText
            onClicked: root.card.toggle()

            contentItem: RowLayout {
                spacing: 10

                Rectangle {
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 30
                    radius: 15
                    color: CardLook.discColor(root.marked, root.dark)

                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        visible: root.card.saving
                        running: visible
                    }
                    Symbol {
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        size: 13
                        visible: !root.card.saving
                        name: root.card.symbol
                        color: CardLook.iconColor(root.marked, root.dark)
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1

                    Text {
                        objectName: "clipTitle"
                        text: root.card.title
                        textFormat: Text.PlainText
                        font: SystemStyle.font("headline")
                        color: CardLook.contentColor(root.marked, root.dark)
                    }
                    Text {
                        objectName: "clipStatus"
                        Layout.fillWidth: true
                        text: root.card.statusText
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        // The running time's digits keep their places.
                        font.family: root.marked ? SystemStyle.digitsFamily : SystemStyle.family
                        font.pixelSize: SystemStyle.font("caption").pixelSize
                        color: CardLook.detailColor(root.marked, root.dark)
                    }
                }
                Text {
                    objectName: "clipShortcut"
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
        ToolButton {
            objectName: "clipFolder"
            visible: root.card.saved
            flat: true
            ToolTip.visible: hovered
            ToolTip.text: root.card.folderTooltip
            Accessible.name: root.card.folderTooltip
            onClicked: root.card.showInFileManager()

            contentItem: Symbol {
                implicitWidth: 16
                implicitHeight: 16
                size: 15
                name: "folder"
                color: CardLook.contentColor(root.marked, root.dark)
            }
        }
    }
}
