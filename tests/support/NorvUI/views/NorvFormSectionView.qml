// A form section with title and footer, and one with neither (the card alone).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.NorvDesign
import Tessora.NorvUI

NorvPage {
    objectName: "formSections"
    implicitWidth: 480

    NorvFormSection {
        objectName: "fullSection"
        Layout.fillWidth: true
        title: "Kontakt"
        footer: "Wir antworten an diese Adresse."

        NorvText {
            role: NorvTextRole.Body
            source: "E-Mail"
        }
        NorvText {
            role: NorvTextRole.Small
            source: "name@example.org"
            color: Norv.colors.textMuted
        }
    }
    NorvFormSection {
        objectName: "bareSection"
        Layout.fillWidth: true

        NorvText {
            role: NorvTextRole.Body
            source: "Nur die Karte"
        }
    }
}
