// The open card's content under the profile tiles, on a soft rounded surface.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora

Rectangle {
    id: root

    required property QtObject detail

    readonly property bool dark: Appearance.dark

    objectName: "detailCard"
    implicitHeight: loader.implicitHeight + 20
    radius: 10
    color: CardLook.detailSurfaceColor(root.dark)

    Loader {
        id: loader
        x: 10
        y: 10
        width: parent.width - 20
        // PanelCard: framing, voice, camera, background, uebersetzen
        sourceComponent: [framing, voice, camera, background, uebersetzen][root.detail.card]
                         ?? null
    }

    Component {
        id: framing
        FramingControls { controls: root.detail.framing }
    }
    Component {
        id: voice
        VoiceCard {
            card: root.detail.voice
            effectButtons: root.detail.effectButtons
        }
    }
    Component {
        id: camera
        CameraCard { card: root.detail.camera }
    }
    Component {
        id: background
        BackgroundCard { card: root.detail.background }
    }
    Component {
        id: uebersetzen
        UebersetzenKarte {}
    }
}
