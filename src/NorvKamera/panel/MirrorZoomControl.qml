// Lays the zoom bar along a mirror's lower edge: it fades in while the pointer is over the mirror,
// while the mirror has the keyboard focus (then the arrow keys zoom), while its slider is dragged
// or while the host pins it (MirrorZoom.pinned); `shown` reports whether it is visible. The
// mirror goes inside as the default content. What the bar shows and does is MirrorZoomModel's.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

FocusScope {
    id: root
    required property var model
    property real cornerRadius: 10
    default property alias content: holder.data

    readonly property bool shown: MirrorZoom.pinned || hover.hovered || root.startedUnder
                                  || root.activeFocus || slider.pressed
    // The pointer lay over the mirror when it appeared and has not moved since.
    property bool startedUnder: false

    activeFocusOnTab: true

    MirrorZoomModel {
        id: zoom
        model: root.model
    }

    HoverHandler {
        id: hover
        onHoveredChanged: root.startedUnder = false
    }
    // Passive: a click gives the mirror the focus and still reaches the picture.
    PointHandler {
        onActiveChanged: if (active) root.forceActiveFocus()
    }

    Component.onCompleted: root.startedUnder = zoom.containsCursor(root)

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Left || event.key === Qt.Key_Down) {
            zoom.step(-1)
            event.accepted = true
        } else if (event.key === Qt.Key_Right || event.key === Qt.Key_Up) {
            zoom.step(1)
            event.accepted = true
        }
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Rectangle {
        id: bar
        objectName: "mirrorZoomBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8 - (root.shown || Motion.reduceMotion ? 0 : 4)
        width: Math.min(row.implicitWidth + 20, parent.width - 16)
        height: 28
        radius: height / 2
        color: Qt.rgba(20 / 255, 20 / 255, 22 / 255, 0.62)
        opacity: root.shown ? 1 : 0
        visible: opacity > 0
        enabled: root.shown

        // One slider for assistive technologies.
        Accessible.role: Accessible.Slider
        Accessible.name: qsTr("Zoom")
        Accessible.description: zoom.zoomLabel
        Accessible.onIncreaseAction: zoom.step(1)
        Accessible.onDecreaseAction: zoom.step(-1)
        property real value: zoom.sliderValue
        property real from: 0
        property real to: zoom.sliderMaximum

        Behavior on opacity {
            enabled: !Motion.reduceMotion
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }
        Behavior on anchors.bottomMargin {
            enabled: !Motion.reduceMotion
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }

        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 6

            ToolButton {
                objectName: "zoomOutButton"
                focusPolicy: Qt.NoFocus
                enabled: zoom.canZoomOut
                opacity: enabled ? 1 : 0.4
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                padding: 0
                background: null
                contentItem: Symbol { name: "minus.magnifyingglass"; size: 13; color: "white" }
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Weniger nah")
                Accessible.ignored: true
                onClicked: zoom.step(-1)
            }
            Slider {
                id: slider
                objectName: "zoomSlider"
                focusPolicy: Qt.NoFocus
                from: 0
                to: zoom.sliderMaximum
                value: zoom.sliderValue
                Layout.minimumWidth: 70
                Layout.maximumWidth: 150
                Layout.preferredWidth: 110
                Accessible.ignored: true
                onMoved: zoom.slide(value)
            }
            ToolButton {
                objectName: "zoomInButton"
                focusPolicy: Qt.NoFocus
                enabled: zoom.canZoomIn
                opacity: enabled ? 1 : 0.4
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                padding: 0
                background: null
                contentItem: Symbol { name: "plus.magnifyingglass"; size: 13; color: "white" }
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Näher")
                Accessible.ignored: true
                onClicked: zoom.step(1)
            }
            Label {
                objectName: "zoomText"
                text: zoom.zoomText
                color: "white"
                font: SystemStyle.digitsFont("caption")
                horizontalAlignment: Text.AlignRight
                Layout.minimumWidth: 34
                Accessible.ignored: true
            }
        }
    }
}
