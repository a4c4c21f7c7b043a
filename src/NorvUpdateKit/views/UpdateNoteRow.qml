// One row of the release notes: a heading, or an entry with its check badge, optional title and
// text.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora.NorvDesign

Item {
    id: root

    required property bool heading
    required property string title
    required property bool hasTitle
    required property string text
    required property string accessibleText

    implicitHeight: root.heading ? headingText.implicitHeight + 12 + 4
                                 : Math.max(22, entry.implicitHeight) + 10 + 10

    Text {
        id: headingText
        objectName: "noteHeading"
        visible: root.heading
        x: 12
        y: 12
        width: root.width - 24
        text: root.text
        textFormat: Text.PlainText
        font.family: SystemStyle.family
        font.pixelSize: SystemStyle.font("callout").pixelSize
        font.weight: Font.DemiBold
        color: root.Norv.colors.text
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    RowLayout {
        objectName: "noteEntry"
        visible: !root.heading
        x: 12
        y: 10
        width: root.width - 24
        spacing: 10
        Accessible.role: Accessible.StaticText
        Accessible.name: root.accessibleText

        Rectangle {
            objectName: "noteBadge"
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            radius: 6
            color: Qt.rgba(root.Norv.colors.brand.r, root.Norv.colors.brand.g,
                           root.Norv.colors.brand.b, 0.14)
            Accessible.ignored: true

            Symbol {
                anchors.centerIn: parent
                width: 12
                height: 12
                size: 12
                name: "checkmark"
                color: root.Norv.colors.brand
            }
        }
        ColumnLayout {
            id: entry
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 1

            Text {
                objectName: "noteTitle"
                Layout.fillWidth: true
                visible: root.hasTitle
                text: root.title
                textFormat: Text.PlainText
                font.family: SystemStyle.family
                font.pixelSize: SystemStyle.font("body").pixelSize
                font.weight: Font.DemiBold
                color: root.Norv.colors.text
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
            Text {
                objectName: "noteText"
                Layout.fillWidth: true
                text: root.text
                textFormat: Text.PlainText
                font: SystemStyle.font("body")
                color: root.Norv.colors.textMuted
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
        }
    }
}
