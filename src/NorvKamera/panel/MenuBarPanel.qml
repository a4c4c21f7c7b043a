// The tray panel: status line, mirror, then the setup checklist or the profile area with the
// immediate section, and the footer, in one column 380 px wide. The watcher behind the content
// closes the panel when another window takes the focus.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

Rectangle {
    id: root

    required property QtObject panel

    readonly property bool dark: Appearance.dark
    // The panel's signal colour, for views that mark "on air" like the panel.
    readonly property color runningColor: TileLook.panelRed
    // The most the window may take (the work area's height, set by whoever places it); a taller
    // content scrolls inside it.
    property real heightLimit: Infinity

    objectName: "menuBarPanel"
    implicitWidth: 380
    implicitHeight: Math.min(column.implicitHeight + 24, root.heightLimit)
    color: SystemStyle.color("windowBackground", root.dark)

    ClosesForOtherWindows {
        anchors.fill: parent
        controller: root.panel.controller
    }

    Flickable {
        id: scroller
        objectName: "panelScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 24
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        clip: interactive
        ScrollBar.vertical: ScrollBar {
            policy: scroller.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        ColumnLayout {
            id: column
            x: 12
            y: 12
            width: 356
            spacing: 10

            Behavior on implicitHeight {
                enabled: Motion.animations && !Motion.reduceMotion
                NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
            }

            StatusHeader {
                Layout.fillWidth: true
                header: root.panel.statusHeader
            }
            PanelMirror {
                mirror: root.panel.mirror
            }
            SetupChecklist {
                Layout.fillWidth: true
                visible: !root.panel.setupDone
            }
            // A view that draws nothing takes no space, its spacing included.
            ChooseInAppHint {
                Layout.fillWidth: true
                visible: root.panel.showsChooseInAppHint && implicitHeight > 0
            }
            LoginItemQuestion {
                Layout.fillWidth: true
                visible: root.panel.showsLoginQuestion && implicitHeight > 0
            }
            ProfileGroup {
                Layout.fillWidth: true
                visible: root.panel.setupDone
                group: root.panel.profileGroup
            }
            ImmediateSection {
                Layout.fillWidth: true
                visible: root.panel.setupDone
                section: root.panel.immediateSection
            }
            PanelFooter {
                Layout.fillWidth: true
                footer: root.panel.footer
            }
        }
    }
}
