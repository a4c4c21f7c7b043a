// A notice window's content: icon, the kind's symbol with the title, the message, and OK (also
// on Return and Enter).
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora.NorvDesign
import Tessora.NorvUI
import Tessora.NorvUpdateKit

Rectangle {
    id: root

    required property UpdateStatus status

    objectName: "updateStatusView"
    color: Norv.colors.surfaceBg
    implicitWidth: 420
    implicitHeight: column.implicitHeight

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.status.done()
    }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            // the title bar is the desktop's, above the content rather than over it
            Layout.topMargin: 20
            Layout.bottomMargin: 24
            spacing: 16

            UpdateAppIcon {
                objectName: "appIcon"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                icon: root.status.appIcon
                Accessible.ignored: true
            }
            ColumnLayout {
                objectName: "statusText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4
                Accessible.role: Accessible.StaticText
                Accessible.name: root.status.accessibleName

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Symbol {
                        objectName: "statusSymbol"
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: Math.max(0, (titleText.fontInfo.pixelSize * 1.2 - 16) / 2)
                        implicitWidth: 16
                        implicitHeight: 16
                        size: 16
                        name: root.status.symbol
                        color: root.status.kind === UpdateStatus.UpToDate ? root.Norv.colors.cSuccess
                                                                          : root.Norv.colors.cWarning
                        Accessible.ignored: true
                    }
                    Text {
                        id: titleText
                        objectName: "statusTitle"
                        Layout.fillWidth: true
                        text: root.status.title
                        textFormat: Text.PlainText
                        font.family: SystemStyle.family
                        font.pixelSize: SystemStyle.font("title3").pixelSize
                        font.weight: Font.DemiBold
                        color: root.Norv.colors.text
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                }
                Text {
                    objectName: "statusMessage"
                    Layout.fillWidth: true
                    text: root.status.message
                    textFormat: Text.PlainText
                    font: SystemStyle.font("body")
                    color: root.Norv.colors.textMuted
                    wrapMode: Text.Wrap
                    Accessible.ignored: true
                }
            }
        }

        NorvDivider {
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12

            Item {
                Layout.fillWidth: true
            }
            NorvPrimaryButton {
                objectName: "okButton"
                text: root.status.okTitle
                onClicked: root.status.done()
            }
        }
    }
}
