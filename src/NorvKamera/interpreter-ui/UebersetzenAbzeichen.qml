// The interpreter badge: "AI" on white and "Übersetzung" on a dark capsule, only while an
// interpreter runs. Least layer of the interpreter-UI issue.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform

Rectangle {
    id: root

    required property QtObject abzeichen

    objectName: "uebersetzenAbzeichen"
    visible: root.abzeichen.shown
    implicitWidth: visible ? row.implicitWidth + 12 : 0
    implicitHeight: visible ? row.implicitHeight + 6 : 0
    radius: height / 2
    color: Qt.rgba(0, 0, 0, 0.6)

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4

        Rectangle {
            implicitWidth: ai.implicitWidth + 6
            implicitHeight: ai.implicitHeight + 2
            radius: 3
            color: "white"

            Text {
                id: ai
                objectName: "uebersetzenAbzeichenAI"
                anchors.centerIn: parent
                text: "AI"
                textFormat: Text.PlainText
                font.family: SystemStyle.family
                font.pixelSize: 10
                font.bold: true
                color: "black"
            }
        }
        Text {
            objectName: "uebersetzenAbzeichenText"
            text: qsTr("Übersetzung")
            textFormat: Text.PlainText
            font.family: SystemStyle.family
            font.pixelSize: SystemStyle.font("caption").pixelSize
            font.bold: true
            color: "white"
        }
    }
}
