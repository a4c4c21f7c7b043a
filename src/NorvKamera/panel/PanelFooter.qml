// The panel's last row: the "more" button with its menu (PanelFooter's) and the quit button, at
// the row's end.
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
        Accessible.role: Accessible.ButtonMenu
        onClicked: root.footer.openMoreMenu(more)

        contentItem: Symbol {
            implicitWidth: 16
            implicitHeight: 16
            size: 14
            name: "ellipsis.circle"
            color: SystemStyle.color("primary", root.dark)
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
