// One badge of each kind; the neutral one without a symbol.
import QtQuick
import QtQuick.Layouts
import Tessora.NorvUI

NorvPage {
    objectName: "badges"

    RowLayout {
        spacing: 8

        NorvStatusBadge { objectName: "neutralBadge"; text: "Neutral"; kind: NorvBadgeKind.Neutral }
        NorvStatusBadge { objectName: "brandBadge"; text: "Geprüft"; kind: NorvBadgeKind.Brand; symbol: "checkmark.seal.fill" }
        NorvStatusBadge { objectName: "successBadge"; text: "Gesendet"; kind: NorvBadgeKind.Success; symbol: "paperplane.fill" }
        NorvStatusBadge { objectName: "warningBadge"; text: "Wartet"; kind: NorvBadgeKind.Warning; symbol: "clock" }
        NorvStatusBadge { objectName: "dangerBadge"; text: "Fehler"; kind: NorvBadgeKind.Danger; symbol: "xmark.circle" }
    }
}
