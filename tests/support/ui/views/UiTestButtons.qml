// The probe's test view: a button that counts its clicks, on the platform's window background.
import QtQuick
import QtQuick.Controls
import Tessora.Platform

Rectangle {
    id: root
    required property QtObject model

    objectName: "uiTestButtons"
    implicitWidth: 240
    implicitHeight: 96
    color: SystemStyle.color("windowBackground", Appearance.dark)

    Button {
        objectName: "testButton"
        x: 16
        y: 16
        width: 120
        height: 32
        focus: true
        text: root.model.buttonText
        Accessible.name: text
        onClicked: root.model.click()
    }
    Label {
        objectName: "clicksLabel"
        x: 16
        y: 60
        text: root.model.clicksText
    }
}
