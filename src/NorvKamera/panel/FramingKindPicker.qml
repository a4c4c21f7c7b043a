// The framing kind as three segments: "Ganzes Bild", "Automatik", "Von Hand"; its title is the
// accessibility label, the label itself is hidden.
import QtQuick
import Tessora.Platform

Segmented {
    id: root

    required property QtObject controls

    objectName: "framingKindPicker"
    Accessible.name: root.controls.kindTitle
    model: root.controls.kindSegments
    value: root.controls.kind
    onActivated: (value) => root.controls.chooseKind(value)
}
