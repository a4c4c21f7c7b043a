// The framing card: the kind picker, then the zoom segments of automatic framing or the manual
// frame's hint and centring button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform
import Tessora

ColumnLayout {
    id: root

    required property QtObject controls

    readonly property bool dark: Appearance.dark

    objectName: "framingControls"
    spacing: 8

    FramingKindPicker {
        Layout.fillWidth: true
        controls: root.controls
    }
    Segmented {
        objectName: "zoomPicker"
        Layout.fillWidth: true
        visible: root.controls.showsZoom
        Accessible.name: root.controls.zoomTitle
        model: root.controls.zoomSegments
        value: root.controls.zoom
        onActivated: (value) => root.controls.chooseZoom(value)
    }
    Text {
        objectName: "manualHint"
        Layout.fillWidth: true
        visible: root.controls.showsHint
        text: root.controls.manualHint
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font: SystemStyle.font("caption")
        color: SystemStyle.color("secondary", root.dark)
    }
    Button {
        objectName: "centerOnFace"
        visible: root.controls.showsManual
        ControlSize.size: ControlSize.Small
        font.pixelSize: ControlSize.textSize
        text: qsTr("Auf Gesicht zentrieren")
        onClicked: root.controls.centerOnFace()
    }
}
