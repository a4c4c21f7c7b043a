// The voice card: the compact effect buttons, how the virtual microphone is reached, and the
// installer's error in red.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora

ColumnLayout {
    id: root

    required property QtObject card
    required property QtObject effectButtons

    readonly property bool dark: Appearance.dark

    objectName: "voiceCard"
    spacing: 8

    MicrophoneEffectButtons {
        Layout.fillWidth: true
        buttons: root.effectButtons
    }
    Text {
        objectName: "voiceExplanation"
        Layout.fillWidth: true
        text: root.card.explanation
        textFormat: Text.PlainText
        wrapMode: root.card.explanationWraps ? Text.WordWrap : Text.NoWrap
        elide: root.card.explanationWraps ? Text.ElideNone : Text.ElideRight
        font: SystemStyle.font("caption")
        color: SystemStyle.color("secondary", root.dark)
    }
    RowLayout {
        objectName: "voiceError"
        Layout.fillWidth: true
        visible: root.card.errorText.length > 0
        spacing: 4

        Symbol {
            implicitWidth: 12
            implicitHeight: 12
            size: 11
            name: "exclamationmark.triangle"
            color: SystemStyle.color("red", root.dark)
        }
        Text {
            Layout.fillWidth: true
            text: root.card.errorText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: SystemStyle.font("caption")
            color: SystemStyle.color("red", root.dark)
        }
    }
}
