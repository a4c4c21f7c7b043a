// One line of progress: the title, an optional detail, and a 120 px bar of the progress bounded
// to 0…1, or without a progress (undefined) an indeterminate indicator.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora.NorvDesign
import Tessora.NorvUI

RowLayout {
    id: root

    property string title
    property string detail
    property var progress

    NorvProgressRowModel {
        id: state
        progress: root.progress
    }

    spacing: NorvSpacing.sm

    ColumnLayout {
        spacing: 2

        NorvText {
            objectName: "progressTitle"
            role: NorvTextRole.Body
            source: root.title
        }
        NorvText {
            objectName: "progressDetail"
            visible: root.detail.length > 0
            role: NorvTextRole.Small
            source: root.detail
            color: root.Norv.colors.textMuted
        }
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: NorvSpacing.sm
    }
    BusyIndicator {
        id: indicator
        objectName: "progressIndicator"
        visible: !state.determinate
        running: visible
        implicitWidth: 16
        implicitHeight: 16
        padding: 0
        contentItem: Item {
            Canvas {
                id: arc
                anchors.fill: parent
                property color tint: root.Norv.colors.textMuted
                onTintChanged: requestPaint()
                onPaint: {
                    const context = getContext("2d");
                    context.reset();
                    context.lineWidth = 2;
                    context.strokeStyle = tint;
                    context.beginPath();
                    context.arc(width / 2, height / 2, width / 2 - 1.5, 0, Math.PI * 1.5);
                    context.stroke();
                }
                RotationAnimator on rotation {
                    running: indicator.running && Motion.animations && !Motion.reduceMotion
                    from: 0
                    to: 360
                    duration: 1000
                    loops: Animation.Infinite
                }
            }
        }
    }
    ProgressBar {
        id: bar
        objectName: "progressBar"
        visible: state.determinate
        from: 0
        to: 1
        value: state.value
        implicitWidth: 120
        implicitHeight: 6
        padding: 0
        background: Rectangle {
            radius: height / 2
            color: root.Norv.colors.border
        }
        contentItem: Item {
            Rectangle {
                objectName: "progressFill"
                width: bar.visualPosition * parent.width
                height: parent.height
                radius: height / 2
                color: root.Norv.colors.brand
            }
        }
    }
}
