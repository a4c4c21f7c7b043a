// The kit's content for an About window: icon, product name and version, the optional channel
// badge and tagline, the links, and the footer naming the developer, on the kit's background.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora.NorvDesign
import Tessora.NorvUI

Rectangle {
    id: root

    required property NorvAboutViewModel model

    objectName: "aboutView"
    color: Norv.colors.surfaceBg
    implicitWidth: column.implicitWidth + 2 * NorvSpacing.xl
    implicitHeight: column.implicitHeight + 2 * NorvSpacing.xl

    NorvTextRoleFont {
        id: smallFont
        role: NorvTextRole.Small
        dark: root.Appearance.dark
        systemStyle: SystemStyle
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: NorvSpacing.xl
        spacing: NorvSpacing.md

        Loader {
            Layout.alignment: Qt.AlignHCenter
            active: root.model.hasIcon
            sourceComponent: Image {
                objectName: "icon"
                source: root.model.icon
                sourceSize.width: 96
                sourceSize.height: 96
                width: 96
                height: 96
                fillMode: Image.PreserveAspectFit
                Accessible.ignored: true
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            spacing: NorvSpacing.xxs

            NorvText {
                objectName: "productName"
                Layout.fillWidth: true
                role: NorvTextRole.Display
                brand: true
                source: root.model.productName
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            TextEdit {
                objectName: "versionLine"
                Layout.alignment: Qt.AlignHCenter
                text: root.model.versionLine
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                font: smallFont.font
                color: root.Norv.colors.textMuted
            }
            Loader {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: NorvSpacing.xxs
                active: root.model.hasChannel
                sourceComponent: NorvStatusBadge {
                    objectName: "channelBadge"
                    text: root.model.channel
                    kind: NorvBadgeKind.Brand
                }
            }
        }

        Loader {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            active: root.model.hasTagline
            sourceComponent: NorvText {
                objectName: "tagline"
                role: NorvTextRole.Body
                source: root.model.tagline
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }

        Loader {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            active: root.model.hasLinks
            sourceComponent: ColumnLayout {
                spacing: NorvSpacing.md

                NorvDivider {
                    objectName: "divider"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: true
                    Layout.maximumWidth: 200
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: NorvSpacing.xs

                    Repeater {
                        model: root.model.links

                        delegate: RowLayout {
                            id: link
                            required property int index
                            required property string title
                            required property string symbol
                            required property bool hasSymbol

                            objectName: "link"
                            Layout.alignment: Qt.AlignHCenter
                            spacing: NorvSpacing.xxs
                            Accessible.role: Accessible.Link
                            Accessible.name: link.title

                            Symbol {
                                visible: link.hasSymbol
                                implicitWidth: 12
                                implicitHeight: 12
                                size: 12
                                name: link.symbol
                                color: root.Norv.colors.text
                            }
                            NorvText {
                                role: NorvTextRole.Small
                                source: link.title
                                underline: true
                            }
                            TapHandler {
                                onTapped: root.model.openLink(link.index)
                            }
                            HoverHandler {
                                cursorShape: Qt.PointingHandCursor
                            }
                        }
                    }
                }
            }
        }

        NorvDivider {
            objectName: "divider"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 200
        }

        ColumnLayout {
            objectName: "footer"
            Layout.alignment: Qt.AlignHCenter
            spacing: NorvSpacing.xxs

            NorvText {
                objectName: "developedBy"
                Layout.alignment: Qt.AlignHCenter
                role: NorvTextRole.Small
                source: root.model.developedByText
                color: root.Norv.colors.textMuted
            }
            NorvText {
                objectName: "developer"
                Layout.alignment: Qt.AlignHCenter
                role: NorvTextRole.Body
                source: root.model.developer
            }
            NorvText {
                objectName: "copyright"
                Layout.alignment: Qt.AlignHCenter
                role: NorvTextRole.Small
                source: root.model.copyrightLine
                color: root.Norv.colors.textMuted
            }
            NorvText {
                objectName: "rights"
                Layout.alignment: Qt.AlignHCenter
                role: NorvTextRole.Small
                source: root.model.rightsText
                color: root.Norv.colors.textMuted
            }
        }
    }
}
