// A panel tile: an icon disc, a bold title and a one-line value, on a soft rounded surface with
// an accent border while its card is open. `trailing` adds a control at the right end; the
// surface and border are drawn once around both. Clicking the tile reports `activated`; the
// owner calls its model. The colours come from the C++ look table (TileLook).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

Rectangle {
    id: root

    property string title
    property string value
    property string symbol
    property bool active: false
    property bool warning: false
    property bool selected: false
    // An extra control at the right end (a Component), or null.
    property Component trailing: null

    signal activated()

    readonly property bool dark: Appearance.dark

    Layout.fillWidth: true
    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(48, row.implicitHeight)
    radius: 10
    color: TileLook.surfaceColor(root.dark)
    // Drawn inside the shape, as a Rectangle's border is.
    border.width: root.selected ? 1.5 : 0
    border.color: TileLook.borderColor(root.selected, root.dark)

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 0

        AbstractButton {
            id: button
            objectName: root.objectName.length > 0 ? root.objectName + "Button" : ""
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 48
            padding: 8
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: root.title
            Accessible.description: root.value
            Accessible.selectable: true
            Accessible.selected: root.selected
            onClicked: root.activated()

            contentItem: RowLayout {
                spacing: 8

                Rectangle {
                    objectName: "tileDisc"
                    Layout.preferredWidth: 26
                    Layout.preferredHeight: 26
                    radius: 13
                    color: TileLook.discColor(root.warning, root.active, root.dark)

                    Symbol {
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        size: 12
                        name: root.symbol
                        color: TileLook.iconColor(root.warning, root.active, root.dark)
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1

                    Text {
                        objectName: "tileTitle"
                        Layout.fillWidth: true
                        text: root.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: SystemStyle.family
                        font.pixelSize: SystemStyle.font("callout").pixelSize
                        font.weight: Font.DemiBold
                        color: SystemStyle.color("primary", root.dark)
                    }
                    Text {
                        objectName: "tileValue"
                        Layout.fillWidth: true
                        visible: root.value.length > 0
                        text: root.value
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: SystemStyle.font("caption")
                        color: SystemStyle.color("secondary", root.dark)
                    }
                }
            }
        }
        Loader {
            Layout.rightMargin: 10
            Layout.alignment: Qt.AlignVCenter
            active: root.trailing !== null
            visible: active
            sourceComponent: root.trailing
        }
    }
}
