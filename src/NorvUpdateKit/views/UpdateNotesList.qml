// The release notes: the label over a rounded box of rows, divided by lines, as tall as its rows
// up to 320 px and scrolling beyond.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora.NorvDesign
import Tessora.NorvUI
import Tessora.NorvUpdateKit

ColumnLayout {
    id: root

    required property string label
    // UpdateNotesModel: roles heading, title, hasTitle, text, accessibleText
    required property var items

    readonly property real maximumBoxHeight: 320

    spacing: 8

    Text {
        objectName: "notesLabel"
        Layout.fillWidth: true
        text: root.label
        textFormat: Text.PlainText
        font.family: SystemStyle.family
        font.pixelSize: SystemStyle.font("caption").pixelSize
        font.bold: true
        font.letterSpacing: 1.68
        font.capitalization: Font.AllUppercase
        color: root.Norv.colors.textMuted
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Rectangle {
        objectName: "notesBox"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(rows.implicitHeight, root.maximumBoxHeight)
        radius: 8
        color: root.Norv.colors.surfaceElev
        clip: true

        Flickable {
            id: scroller
            objectName: "notesScroller"
            anchors.fill: parent
            contentWidth: width
            contentHeight: rows.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {
                objectName: "notesScrollBar"
                policy: ScrollBar.AlwaysOn
                visible: scroller.contentHeight > scroller.height
            }

            Column {
                id: rows
                width: scroller.width

                Repeater {
                    model: root.items

                    delegate: Column {
                        id: cell
                        required property int index
                        required property bool heading
                        required property string title
                        required property bool hasTitle
                        required property string text
                        required property string accessibleText

                        width: rows.width

                        NorvDivider {
                            objectName: "noteDivider"
                            width: cell.width
                            visible: cell.index > 0
                        }
                        UpdateNoteRow {
                            objectName: "noteRow"
                            width: cell.width
                            heading: cell.heading
                            title: cell.title
                            hasTitle: cell.hasTitle
                            text: cell.text
                            accessibleText: cell.accessibleText
                        }
                    }
                }
            }
        }

        // the border over the rows, on the box's own shape
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: root.Norv.colors.border
        }
    }
}
