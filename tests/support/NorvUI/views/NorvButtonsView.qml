// The three button styles and a disabled primary one.
import QtQuick
import QtQuick.Layouts
import Tessora.NorvUI

NorvPage {
    objectName: "buttons"

    RowLayout {
        spacing: 12

        NorvPrimaryButton {
            objectName: "primaryButton"
            text: "Primär"
        }
        NorvSecondaryButton {
            objectName: "secondaryButton"
            text: "Sekundär"
        }
        NorvGhostButton {
            objectName: "ghostButton"
            text: "Geist"
        }
        NorvPrimaryButton {
            objectName: "disabledButton"
            text: "Aus"
            enabled: false
        }
    }
}
