// The release notes below an update alert's text: read-only, selectable plain text 380 px wide,
// as high as the text (at least 24 px) up to 200 px, scrolling beyond that.
import QtQuick
import QtQuick.Controls

ScrollView {
    id: root
    required property string notes
    required property string accessibleLabel

    objectName: "update.notes"
    width: 380
    implicitWidth: 380
    height: Math.min(Math.max(notesText.implicitHeight, 24), 200)
    implicitHeight: height
    contentWidth: availableWidth
    clip: true
    background: null
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical.policy: notesText.implicitHeight > 200 ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
    Accessible.name: accessibleLabel

    TextArea {
        id: notesText
        objectName: "update.notes.text"
        text: root.notes
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font.pixelSize: 11
        leftPadding: 0
        rightPadding: 0
        topPadding: 2
        bottomPadding: 2
        background: null
        Accessible.name: root.accessibleLabel
    }
}
