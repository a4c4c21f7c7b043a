// The transcript card of the panel's immediate section. Least layer: draws nothing and takes no
// space; the settings-window issue completes it.
import QtQuick

Item {
    objectName: "transkriptKarte"
    implicitWidth: 0
    implicitHeight: 0
}
