// One modal question of QmlAlerts: a window sized to the dialog it holds. The text field, when
// there is one, has the focus first; Return chooses the first button; Escape and the window's
// close button end the question unanswered.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Window {
    id: root
    required property var frage

    title: frage.nachricht
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    width: dialog.implicitWidth
    height: dialog.implicitHeight
    onClosing: root.frage.waehle(-1, "")

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.frage.waehle(0, feld.text)
    }

    Dialog {
        id: dialog
        objectName: "dialog"
        visible: true
        modal: true
        closePolicy: Popup.CloseOnEscape
        title: root.frage.nachricht
        width: root.width
        height: root.height
        onRejected: root.frage.waehle(-1, "")

        ColumnLayout {
            spacing: 12

            Label {
                objectName: "info"
                visible: text !== ""
                text: root.frage.info
                // Service texts (an offered version) reach it too: never as markup.
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.maximumWidth: 420
            }
            // The caller's view below the text (the update kit's release notes), made with its
            // properties as values.
            Loader {
                id: zusatz
                objectName: "zusatz"
                active: root.frage.hatZusatz
                visible: active
                Component.onCompleted: {
                    if (root.frage.hatZusatz)
                        zusatz.setSource(root.frage.zusatzQuelle, root.frage.zusatzEigenschaften)
                }
            }
            TextField {
                id: feld
                objectName: "feld"
                visible: root.frage.hatFeld
                focus: root.frage.hatFeld
                placeholderText: root.frage.platzhalter
                Layout.preferredWidth: root.frage.feldBreite
                Layout.preferredHeight: root.frage.feldHoehe
                onAccepted: root.frage.waehle(0, text)
            }
        }

        footer: Pane {
            RowLayout {
                anchors.right: parent.right
                spacing: 8

                Repeater {
                    model: root.frage.knoepfe

                    Button {
                        required property int index
                        required property string modelData

                        objectName: "knopf" + index
                        text: modelData
                        highlighted: index === 0
                        onClicked: root.frage.waehle(index, feld.text)
                    }
                }
            }
        }
    }
}
