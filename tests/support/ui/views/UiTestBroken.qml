// A view whose binding reads a name that does not exist: QML reports a ReferenceError while it
// loads, which tools/shot answers with exit status 2.
import QtQuick

Item {
    implicitWidth: 100
    implicitHeight: 40

    Rectangle {
        objectName: "brokenFill"
        width: parent.width
        height: noSuchItem.height
    }
}
