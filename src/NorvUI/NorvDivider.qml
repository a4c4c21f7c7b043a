// A horizontal divider line in the kit's border colour.
import QtQuick
import Tessora.NorvDesign

Rectangle {
    implicitHeight: 1
    color: Norv.colors.border
}
