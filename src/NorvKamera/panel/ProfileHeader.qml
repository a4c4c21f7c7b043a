// The profile group's header: the profile menu and the chip of the programs it applies in.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

RowLayout {
    id: root

    required property QtObject group

    readonly property bool dark: Appearance.dark

    spacing: 6

    AbstractButton {
        id: menuButton
        objectName: "profileMenu"
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Profil")
        Accessible.role: Accessible.ButtonMenu
        Accessible.name: root.group.displayName
        onClicked: profileMenu.open()

        contentItem: RowLayout {
            spacing: 6

            Symbol {
                implicitWidth: 16
                implicitHeight: 16
                size: 15
                name: "person.crop.rectangle.stack"
                color: SystemStyle.color("primary", root.dark)
            }
            Text {
                objectName: "profileName"
                text: root.group.displayName
                textFormat: Text.PlainText
                font: SystemStyle.font("headline")
                color: SystemStyle.color("primary", root.dark)
            }
        }

        Menu {
            id: profileMenu
            y: menuButton.height

            Instantiator {
                model: root.group.profiles
                delegate: MenuItem {
                    required property var modelData
                    objectName: "profileEntry_" + modelData.id
                    text: modelData.name
                    checkable: true
                    checked: modelData.id === root.group.activeProfileID
                    onTriggered: root.group.chooseProfile(modelData.id)
                }
                onObjectAdded: (index, object) => profileMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => profileMenu.removeItem(object)
            }
            MenuSeparator {}
            MenuItem {
                objectName: "saveAsProfile"
                text: qsTr("Aktuelles als neues Profil …")
                onTriggered: root.group.saveAsProfile()
            }
            MenuItem {
                objectName: "editProfiles"
                text: qsTr("Profile bearbeiten …")
                onTriggered: root.group.editProfiles()
            }
        }
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 4
    }
    Rectangle {
        objectName: "profileApps"
        visible: root.group.appsText.length > 0
        implicitWidth: appsText.implicitWidth + 14
        implicitHeight: appsText.implicitHeight + 4
        Layout.maximumWidth: 200
        radius: height / 2
        color: CardLook.capsuleColor(root.dark)

        Text {
            id: appsText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 14)
            text: root.group.appsText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: SystemStyle.font("caption")
            color: SystemStyle.color("secondary", root.dark)
        }
    }
}
