// The modal window that hosts an open or save dialog. Qt's non-native dialog is drawn inside a
// window, and the asking window may be the panel, which hides itself; so every dialog gets a
// window of its own, titled like the dialog. QuickFilePicker sets the properties, shows the
// window, opens the dialog and reads the answer.
import QtQuick
import QtQuick.Window
import QtQuick.Dialogs

Window {
    id: window

    property alias dialog: dialog
    property alias fileMode: dialog.fileMode
    property alias nameFilters: dialog.nameFilters
    property alias currentFolder: dialog.currentFolder
    property alias selectedFile: dialog.selectedFile

    objectName: "filePickerWindow"
    modality: Qt.ApplicationModal
    width: 760
    height: 520

    FileDialog {
        id: dialog

        objectName: "fileDialog"
        title: window.title
    }
}
