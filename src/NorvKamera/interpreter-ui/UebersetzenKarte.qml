// The interpreter's detail card of the panel. Least layer: draws nothing and takes no space;
// the interpreter-UI issue completes it.
import QtQuick

Item {
    objectName: "uebersetzenKarte"
    implicitWidth: 0
    implicitHeight: 0
}
