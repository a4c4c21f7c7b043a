// The hint to choose the camera in a meeting program. Least layer: draws nothing and takes no
// space; the onboarding issue completes it.
import QtQuick

Item {
    objectName: "chooseInAppHint"
    implicitWidth: 0
    implicitHeight: 0
}
