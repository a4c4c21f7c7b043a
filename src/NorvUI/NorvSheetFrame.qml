// The frame of a sheet or small window: a fixed header (title, optional subtitle), the body that
// scrolls (the default property), and a fixed footer with the actions at its trailing end. Its
// height is what the content wants within 320 and the maximum (NorvSheet.maxHeight above it, else
// the screen's); it is never narrower than 440 and 520 wide where left to it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.NorvDesign
import Tessora.NorvUI

Rectangle {
    id: root

    property string title
    property string subtitle
    default property alias content: bodyColumn.data
    property alias actions: actionRow.data

    NorvSheetFrameModel {
        id: sizing
        frame: root
        naturalHeight: column.implicitHeight
    }

    color: Norv.colors.surfaceBg
    implicitWidth: sizing.idealWidth
    implicitHeight: sizing.height
    Layout.minimumWidth: sizing.minimumWidth
    Layout.preferredWidth: sizing.idealWidth
    Layout.minimumHeight: sizing.minimumHeight
    Layout.maximumHeight: sizing.maxHeight

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            id: header
            objectName: "header"
            Layout.fillWidth: true
            Layout.minimumHeight: implicitHeight
            Layout.margins: NorvSpacing.lg
            spacing: NorvSpacing.xxs

            NorvText {
                objectName: "sheetTitle"
                Layout.fillWidth: true
                role: NorvTextRole.H3
                source: root.title
                wrapMode: Text.Wrap
            }
            NorvText {
                objectName: "sheetSubtitle"
                Layout.fillWidth: true
                visible: root.subtitle.length > 0
                role: NorvTextRole.Small
                source: root.subtitle
                wrapMode: Text.Wrap
                color: root.Norv.colors.textMuted
            }
        }
        NorvDivider { Layout.fillWidth: true }
        Flickable {
            id: body
            objectName: "body"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentHeight
            clip: true
            contentWidth: width
            contentHeight: bodyColumn.implicitHeight + 2 * NorvSpacing.lg
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                objectName: "bodyScrollBar"
                policy: ScrollBar.AlwaysOn
                visible: size < 1
            }

            ColumnLayout {
                id: bodyColumn
                x: NorvSpacing.lg
                y: NorvSpacing.lg
                width: body.width - 2 * NorvSpacing.lg
                NorvSheet.scrollBody: body
            }
        }
        NorvDivider { Layout.fillWidth: true }
        RowLayout {
            id: footer
            objectName: "footer"
            Layout.fillWidth: true
            Layout.minimumHeight: implicitHeight
            Layout.margins: NorvSpacing.md
            spacing: NorvSpacing.sm

            Item { Layout.fillWidth: true }
            RowLayout {
                id: actionRow
                spacing: NorvSpacing.sm
            }
        }
    }
}
