// The question whether Tessora starts with the session. Least layer: draws nothing and takes
// no space; the onboarding issue completes it.
import QtQuick

Item {
    objectName: "loginItemQuestion"
    implicitWidth: 0
    implicitHeight: 0
}
