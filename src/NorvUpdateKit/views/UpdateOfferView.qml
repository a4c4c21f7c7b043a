// The offer window's content: the header (icon, kicker, title, version and meta, installed
// version), the release notes when there are any, the hint, and the bar with skip, later and
// download. Return and Enter download, Escape answers later.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora.NorvDesign
import Tessora.NorvUI
import Tessora.NorvUpdateKit

Rectangle {
    id: root

    required property UpdateOffer offer

    objectName: "updateOfferView"
    color: Norv.colors.surfaceBg
    implicitWidth: 520
    implicitHeight: column.implicitHeight

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.offer.choose(UpdateOffer.Download)
    }
    Shortcut {
        sequence: "Escape"
        onActivated: root.offer.choose(UpdateOffer.Later)
    }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            // the title bar is the desktop's, above the content rather than over it
            Layout.topMargin: 20
            Layout.bottomMargin: 24
            spacing: 16

            RowLayout {
                objectName: "header"
                Layout.fillWidth: true
                spacing: 16

                UpdateAppIcon {
                    objectName: "appIcon"
                    icon: root.offer.appIcon
                    Layout.preferredWidth: 64
                    Layout.preferredHeight: 64
                    Accessible.ignored: true
                }
                ColumnLayout {
                    objectName: "headerText"
                    Layout.fillWidth: true
                    spacing: 4
                    Accessible.role: Accessible.StaticText
                    Accessible.name: root.offer.headerAccessibleName

                    NorvText {
                        objectName: "kicker"
                        Layout.fillWidth: true
                        role: NorvTextRole.Kicker
                        source: root.offer.kicker
                        color: root.Norv.colors.textMuted
                        Accessible.ignored: true
                    }
                    Text {
                        objectName: "title"
                        Layout.fillWidth: true
                        text: root.offer.title
                        textFormat: Text.PlainText
                        font.family: SystemStyle.family
                        font.pixelSize: SystemStyle.font("title3").pixelSize
                        font.weight: Font.DemiBold
                        color: root.Norv.colors.text
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        Text {
                            objectName: "version"
                            text: root.offer.versionText
                            textFormat: Text.PlainText
                            font: SystemStyle.font("body")
                            color: root.Norv.colors.text
                            Accessible.ignored: true
                        }
                        Text {
                            objectName: "meta"
                            Layout.fillWidth: true
                            visible: root.offer.hasMeta
                            text: root.offer.metaText
                            textFormat: Text.PlainText
                            font: SystemStyle.font("callout")
                            color: root.Norv.colors.textMuted
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            Accessible.ignored: true
                        }
                    }
                    Text {
                        objectName: "installed"
                        Layout.fillWidth: true
                        visible: root.offer.hasInstalled
                        text: root.offer.installedText
                        textFormat: Text.PlainText
                        font: SystemStyle.font("callout")
                        color: root.Norv.colors.textMuted
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                }
            }

            UpdateNotesList {
                objectName: "notes"
                Layout.fillWidth: true
                visible: root.offer.hasNotes
                label: root.offer.notesLabel
                items: root.offer.notes
            }

            RowLayout {
                objectName: "hint"
                Layout.fillWidth: true
                spacing: 8

                Symbol {
                    objectName: "hintSymbol"
                    // on the first line of the hint
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: Math.max(0, (hintText.lineHeight - 14) / 2)
                    implicitWidth: 14
                    implicitHeight: 14
                    size: 14
                    name: "info.circle"
                    color: root.Norv.colors.textMuted
                    Accessible.ignored: true
                }
                Text {
                    id: hintText

                    readonly property real lineHeight: fontInfo.pixelSize * 1.2

                    objectName: "hintText"
                    Layout.fillWidth: true
                    text: root.offer.hintText
                    textFormat: Text.PlainText
                    font: SystemStyle.font("callout")
                    color: root.Norv.colors.textMuted
                    wrapMode: Text.Wrap
                }
            }
        }

        NorvDivider {
            Layout.fillWidth: true
        }

        RowLayout {
            objectName: "buttonBar"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 12

            NorvGhostButton {
                objectName: "skipButton"
                text: root.offer.skipTitle
                onClicked: root.offer.choose(UpdateOffer.SkipVersion)
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 12
            }
            NorvSecondaryButton {
                objectName: "laterButton"
                Layout.minimumWidth: implicitWidth
                text: root.offer.laterTitle
                onClicked: root.offer.choose(UpdateOffer.Later)
            }
            NorvPrimaryButton {
                objectName: "downloadButton"
                Layout.minimumWidth: implicitWidth
                text: root.offer.downloadTitle
                onClicked: root.offer.choose(UpdateOffer.Download)
            }
        }
    }
}
