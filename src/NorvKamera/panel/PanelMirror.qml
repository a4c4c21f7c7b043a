// The panel's live mirror: the output as the meeting programs see it, with the picture's own
// controls (drag, wheel and pinch, double-click; absent with automatic framing), the right-click
// menu and the zoom bar, and the overlays: hints bottom left, the interpreter badge or the setup
// caption top left, the privacy badge top right, the figure button bottom right.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

MirrorZoomControl {
    id: root

    required property QtObject mirror

    // Hints and the figure button move up out of the zoom bar's way.
    readonly property real liftedBottom: root.shown ? 34 : 0

    objectName: "panelMirror"
    model: root.mirror.app
    cornerRadius: 10
    implicitWidth: 356
    implicitHeight: width * 9 / 16
    Layout.fillWidth: true
    Layout.preferredHeight: width * 9 / 16

    LiveMirror {
        objectName: "panelMirrorPicture"
        anchors.fill: parent
        model: root.mirror.app
        flipped: root.mirror.flipped
        cornerRadius: 10
    }
    Loader {
        objectName: "panelMirrorInteraction"
        anchors.fill: parent
        active: root.mirror.interactive
        Accessible.ignored: true

        sourceComponent: CropInteraction {
            id: interaction
            canDrag: root.mirror.canDrag
            onDrag: (dx, dy) => root.mirror.drag(dx, dy, interaction.width, interaction.height)
            onZoom: (factor, x, y) => root.mirror.zoom(factor, x, y, interaction.width,
                                                       interaction.height)
            onDoubleClick: root.mirror.doubleClick()
        }
    }
    MirrorContextMenuArea {
        objectName: "panelMirrorMenuArea"
        anchors.fill: parent
        model: root.mirror.app
        Accessible.ignored: true
    }
    HintList {
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 8
        anchors.bottomMargin: 8 + root.liftedBottom
        hints: root.mirror.hints

        Behavior on anchors.bottomMargin {
            enabled: Motion.animations && !Motion.reduceMotion
            NumberAnimation { duration: 180; easing.type: Easing.OutQuad }
        }
    }
    UebersetzenAbzeichen {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 8
        visible: root.mirror.setupDone && abzeichen.shown
        abzeichen: root.mirror.abzeichen
    }
    Rectangle {
        objectName: "setupCaption"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 8
        visible: !root.mirror.setupDone
        width: caption.implicitWidth + 16
        height: caption.implicitHeight + 6
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.6)

        Text {
            id: caption
            anchors.centerIn: parent
            text: qsTr("Das siehst bisher nur du")
            textFormat: Text.PlainText
            font.family: SystemStyle.family
            font.pixelSize: SystemStyle.font("caption").pixelSize
            font.bold: true
            color: "white"
        }
    }
    PrivacyBadge {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        mode: root.mirror.privacy
    }
    Button {
        objectName: "figureRestButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        anchors.bottomMargin: 8 + root.liftedBottom
        visible: root.mirror.figureActive
        // Shown as it stands, not translated.
        text: "So schaue ich normal"
        font: SystemStyle.font("caption")
        onClicked: root.mirror.setzeRuhelage()

        Behavior on anchors.bottomMargin {
            enabled: Motion.animations && !Motion.reduceMotion
            NumberAnimation { duration: 180; easing.type: Easing.OutQuad }
        }
    }
}
