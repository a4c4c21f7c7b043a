// The section under the profile: "Sofort", the microphone tile, the bypass warnings, the privacy
// and clip cards, the transcript and listen-in cards.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora

ColumnLayout {
    id: root

    required property QtObject section

    readonly property bool dark: Appearance.dark

    objectName: "immediateSection"
    spacing: 8
    Accessible.role: Accessible.Grouping
    Accessible.name: root.section.heading

    Text {
        objectName: "immediateHeading"
        Layout.leftMargin: 4
        text: root.section.heading
        textFormat: Text.PlainText
        font.family: SystemStyle.family
        font.pixelSize: SystemStyle.font("caption").pixelSize
        font.weight: Font.DemiBold
        color: SystemStyle.color("secondary", root.dark)
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    MicrophoneTile {
        Layout.fillWidth: true
        tile: root.section.microphone
    }
    MicrophoneBypassHint {
        Layout.fillWidth: true
        visible: root.section.bypass.length > 0
        section: root.section
    }
    PrivacyCard {
        Layout.fillWidth: true
        card: root.section.privacy
    }
    ClipCard {
        Layout.fillWidth: true
        card: root.section.clip
    }
    TranskriptKarte {}
    MithoerenKarte {}
}
