// The panel's last row: the "more" menu and the quit button, at the row's end.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform

RowLayout {
    id: root

    required property QtObject footer

    readonly property bool dark: Appearance.dark

    objectName: "panelFooter"

    Item { Layout.fillWidth: true }
    ToolButton {
        id: more
        objectName: "moreButton"
        flat: true
        Accessible.name: qsTr("Mehr")
        onClicked: moreMenu.open()

        contentItem: Symbol {
            implicitWidth: 16
            implicitHeight: 16
            size: 14
            name: "ellipsis.circle"
            color: SystemStyle.color("primary", root.dark)
        }

        Menu {
            id: moreMenu
            objectName: "moreMenu"
            y: more.height

            MenuItem {
                objectName: "menuUpdates"
                text: qsTr("Nach Updates suchen …")
                onTriggered: root.footer.checkForUpdates()
            }
            MenuItem {
                objectName: "menuFeedback"
                text: qsTr("Feedback & Support …")
                onTriggered: root.footer.showFeedback()
            }
            MenuItem {
                objectName: "menuQuickTour"
                text: qsTr("Schnellstart …")
                onTriggered: root.footer.startQuickTour()
            }
            MenuSeparator {}
            MenuItem {
                objectName: "menuUninstall"
                text: qsTr("Tessora vollständig entfernen …")
                onTriggered: root.footer.requestUninstall()
            }
        }
    }
    Button {
        objectName: "quitButton"
        flat: true
        text: qsTr("Beenden")
        font: SystemStyle.font("caption")
        ToolTip.visible: hovered
        ToolTip.text: root.footer.quitToolTip
        onClicked: root.footer.quit()
    }
}
