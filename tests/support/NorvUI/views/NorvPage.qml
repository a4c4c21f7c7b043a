// A page of the kit's background with 24 px around its column of samples (the default property).
import QtQuick
import QtQuick.Layouts
import Tessora.NorvDesign

Rectangle {
    id: root

    default property alias samples: column.data
    property alias spacing: column.spacing

    color: Norv.colors.surfaceBg
    implicitWidth: column.implicitWidth + 2 * NorvSpacing.lg
    implicitHeight: column.implicitHeight + 2 * NorvSpacing.lg

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: NorvSpacing.lg
        spacing: NorvSpacing.md
    }
}
