// The crop editor: the uncropped camera picture in its own aspect with the part the virtual
// camera sends marked on it; drag to move that part, scroll or pinch to zoom at the pointer,
// double-click to frame the face. The picture, the overlays and the gestures are CropOverlay's.
import QtQuick
import QtQuick.Controls
import Tessora.Platform
import Tessora

Item {
    id: root
    required property var model

    implicitWidth: 640
    implicitHeight: 360

    Item {
        id: frame
        objectName: "cropEditorFrame"
        anchors.centerIn: parent
        width: Math.min(root.width, root.height * overlay.aspect)
        height: width / overlay.aspect

        // Draws itself inside the rounded frame.
        CropOverlay {
            id: overlay
            objectName: "cropOverlay"
            anchors.fill: parent
            model: root.model
            accent: SystemStyle.color("accent", Appearance.dark)
        }

        Label {
            objectName: "noCameraPicture"
            anchors.centerIn: parent
            visible: !overlay.hasImage
            text: qsTr("Kein Kamerabild")
            color: SystemStyle.color("secondary", true)
            font: SystemStyle.font("body")
        }

        CropInteraction {
            objectName: "cropInteraction"
            anchors.fill: parent
            canDrag: true
            onDrag: (dx, dy) => overlay.drag(dx, dy)
            onZoom: (factor, x, y) => overlay.zoom(factor, x, y)
            onDoubleClick: overlay.centerOnFace()
        }
    }
}
