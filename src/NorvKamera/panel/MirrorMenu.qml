// The mirror's background menu, built once per open from MirrorContextMenu's entries (maps of
// kind, title, checked, symbol, action, objectName and entries); each item hands its action to
// the area that opened it, which owns the menu and drops it at the next open.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessora.Platform

Menu {
    id: menu
    objectName: "mirrorContextMenu"
    required property var entries
    required property var area

    function openAt(x, y) { menu.popup(x, y) }

    Component {
        id: itemComponent
        MenuItem {
            id: entryItem
            property var entry
            property var area
            objectName: entry.objectName
            text: entry.title
            enabled: entry.kind !== "header"
            font.bold: entry.kind === "header"
            checkable: entry.kind === "item"
            checked: entry.checked
            icon.width: 16
            // The check is drawn in the row itself, so that the style's box never covers the text.
            indicator: null
            contentItem: RowLayout {
                spacing: 6
                Symbol {
                    visible: entryItem.entry.symbol !== ""
                    name: entryItem.entry.symbol
                    size: 16
                    color: entryItem.palette.windowText
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                }
                Label {
                    text: entryItem.text
                    font: entryItem.font
                    color: entryItem.enabled ? entryItem.palette.windowText
                                             : entryItem.palette.mid
                    Layout.fillWidth: true
                }
                Symbol {
                    objectName: "menuCheck"
                    visible: entryItem.checked
                    name: "checkmark"
                    size: 14
                    color: entryItem.palette.windowText
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                }
            }
            onTriggered: entryItem.area.trigger(entryItem.entry.action)
        }
    }
    Component {
        id: separatorComponent
        MenuSeparator {}
    }
    Component {
        id: submenuComponent
        Menu {
            property var entry
            objectName: entry.objectName
            title: entry.title
        }
    }

    // Each item belongs to the list of the menu it goes into and each submenu to that menu, so
    // that they live exactly as long as the menu: made without a parent, the collector would own
    // them and could free them while the menu still holds them, and the menu's own deferred
    // delete would then reach a freed submenu.
    function fill(target, list) {
        for (const entry of list) {
            if (entry.kind === "separator") {
                target.addItem(separatorComponent.createObject(target.contentItem))
            } else if (entry.kind === "submenu") {
                const sub = submenuComponent.createObject(target, { entry: entry })
                fill(sub, entry.entries)
                target.addMenu(sub)
            } else {
                target.addItem(itemComponent.createObject(target.contentItem,
                                                          { entry: entry, area: menu.area }))
            }
        }
    }

    Component.onCompleted: fill(menu, menu.entries)
}
