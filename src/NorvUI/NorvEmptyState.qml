// The centred placeholder of an empty list or page: a large symbol, the title, an optional
// message and, only with both `actionTitle` and a callable `action`, a primary button.
import QtQuick
import QtQuick.Layouts
import Tessora.Platform
import Tessora.NorvDesign
import Tessora.NorvUI

Item {
    id: root

    property string symbol
    property string title
    property string message
    property string actionTitle
    property var action

    NorvEmptyStateModel {
        id: state
        actionTitle: root.actionTitle
        action: root.action
    }

    implicitWidth: column.implicitWidth + 2 * NorvSpacing.xl
    implicitHeight: column.implicitHeight + 2 * NorvSpacing.xl

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: NorvSpacing.xl
        spacing: NorvSpacing.sm

        Symbol {
            objectName: "emptySymbol"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 40
            implicitHeight: 40
            size: 40
            name: root.symbol
            color: root.Norv.colors.textFaint
        }
        NorvText {
            objectName: "emptyTitle"
            Layout.alignment: Qt.AlignHCenter
            role: NorvTextRole.H3
            brand: true
            source: root.title
            horizontalAlignment: Text.AlignHCenter
        }
        NorvText {
            objectName: "emptyMessage"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 360
            visible: root.message.length > 0
            role: NorvTextRole.Body
            source: root.message
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: root.Norv.colors.textMuted
        }
        Loader {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: NorvSpacing.xs
            active: state.hasAction
            sourceComponent: NorvPrimaryButton {
                objectName: "actionButton"
                text: root.actionTitle
                onClicked: state.trigger()
            }
        }
    }
}
