// The consent asked before a transcript starts: the title, what is written and where, and the
// box the user ticks to confirm that every participant knows. "Transkript starten" stays off
// until the box is ticked; Escape and "Abbrechen" answer no.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.NorvDesign
import Tessora.NorvUI

NorvSheetFrame {
    id: root

    // true: start, with the box ticked; false: cancelled.
    signal beantwortet(bool starten)

    //: Hinweis vor dem Transkript: Titel
    title: qsTr("Transkript starten?")

    Keys.onEscapePressed: root.beantwortet(false)

    NorvText {
        objectName: "hinweisText"
        Layout.fillWidth: true
        role: NorvTextRole.Body
        wrapMode: Text.Wrap
        //: Hinweis vor dem Transkript: Pflicht des Nutzers
        source: qsTr("Tessora schreibt mit, was du und die anderen im Meeting sagen, und speichert es als Textdatei auf diesem Rechner. Bevor du startest, musst du alle Teilnehmer darüber informieren, dass ein Transkript erstellt wird.")
    }

    CheckBox {
        id: haken
        objectName: "haken"
        // A long title wraps inside the 300-point width instead of being cut.
        Layout.preferredWidth: 300
        Layout.maximumWidth: 300
        focus: true
        checked: false
        //: Hinweis vor dem Transkript: Kästchen, ohne Haken kein Start
        text: qsTr("Ich informiere alle Teilnehmer, dass ein Transkript erstellt wird.")
        contentItem: Text {
            leftPadding: haken.indicator.width + haken.spacing
            text: haken.text
            font: haken.font
            color: root.Norv.colors.text
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignVCenter
        }
    }

    actions: [
        NorvSecondaryButton {
            objectName: "abbrechen"
            text: qsTr("Abbrechen")
            onClicked: root.beantwortet(false)
        },
        NorvPrimaryButton {
            objectName: "starten"
            //: Knopf im Hinweis
            text: qsTr("Transkript starten")
            enabled: haken.checked
            onClicked: if (haken.checked) root.beantwortet(true)
        }
    ]
}
