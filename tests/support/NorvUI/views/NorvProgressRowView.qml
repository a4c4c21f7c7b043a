// Progress rows from the fixture: each {title, detail, progress}, no progress meaning none.
import QtQuick
import QtQuick.Layouts
import Tessora.NorvUI

NorvPage {
    id: root

    property var rows: []

    objectName: "progressRows"
    implicitWidth: 420

    Repeater {
        model: root.rows

        delegate: NorvProgressRow {
            required property var modelData
            required property int index
            objectName: "progressRow" + index
            Layout.fillWidth: true
            title: modelData.title
            detail: modelData.detail
            progress: modelData.progress
        }
    }
}
