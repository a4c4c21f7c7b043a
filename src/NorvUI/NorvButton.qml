// A kit button in one of the three styles (`style`: NorvButtonStyle.Primary, Secondary or Ghost);
// the look follows the style's table, and colour and opacity ease over 120 ms on a press while
// animations are on. NorvPrimaryButton, NorvSecondaryButton and NorvGhostButton fix the style.
import QtQuick
import QtQuick.Controls
import Tessora.Platform
import Tessora.NorvDesign
import Tessora.NorvUI

Button {
    id: control

    property int style: NorvButtonStyle.Primary

    NorvButtonStyle {
        id: look
        kind: control.style
        pressed: control.down
        enabled: control.enabled
        colors: control.Norv.colors
        systemStyle: SystemStyle
    }

    font: look.font
    leftPadding: look.horizontalPadding
    rightPadding: look.horizontalPadding
    topPadding: look.verticalPadding
    bottomPadding: look.verticalPadding
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(look.minimumHeight, implicitContentHeight + topPadding + bottomPadding)
    opacity: look.opacity
    // named for assistive tools even when they attach after the button was made
    Accessible.role: Accessible.Button
    Accessible.name: text
    Behavior on opacity {
        enabled: Motion.animations
        NumberAnimation { duration: NorvDuration.fastMilliseconds; easing: NorvDuration.easeOut }
    }

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: look.labelColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Behavior on color {
            enabled: Motion.animations
            ColorAnimation { duration: NorvDuration.fastMilliseconds; easing: NorvDuration.easeOut }
        }
    }
    background: Rectangle {
        radius: look.radius
        color: look.fillColor
        border.width: look.borderWidth
        border.color: look.borderColor
        Behavior on border.color {
            enabled: Motion.animations
            ColorAnimation { duration: NorvDuration.fastMilliseconds; easing: NorvDuration.easeOut }
        }
    }
}
