// The listen-in card of the panel's immediate section. Least layer: draws nothing and takes no
// space; the sharing editors issue completes it.
import QtQuick

Item {
    objectName: "mithoerenKarte"
    implicitWidth: 0
    implicitHeight: 0
}
