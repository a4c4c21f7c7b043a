// A text in one of the kit's roles. `role` and `brand` choose the font, `source` is the text as
// written (the kicker shows it in capitals, in the brand colour); other roles take the kit's text
// colour unless the caller sets one.
import QtQuick
import Tessora.Platform
import Tessora.NorvDesign

Text {
    id: root

    property int role: NorvTextRole.Body
    property bool brand: false
    property string source
    property bool underline: false

    NorvTextRoleFont {
        id: roleFont
        role: root.role
        brand: root.brand
        dark: root.Appearance.dark
        systemStyle: SystemStyle
        source: root.source
        underline: root.underline
    }

    text: roleFont.text
    textFormat: Text.PlainText
    font: roleFont.font
    color: roleFont.brandColoured ? root.Norv.colors.brand : root.Norv.colors.text
}
