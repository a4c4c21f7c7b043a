/*
 * Holds the inputs of a text item and works out font and text on each read, caching neither.
 * Setters ignore an equal value, so repeated writes from a binding emit nothing.
 */
#include "NorvDesign/NorvTextRoleFont.h"

#include "platform/ui/SystemStyle.h"

namespace tessora {

NorvTextRoleFont::NorvTextRoleFont(QObject* parent) : QObject(parent) {}

void NorvTextRoleFont::setRole(NorvTextRole::Role role) {
    if (role == m_role) return;
    m_role = role;
    Q_EMIT inputsChanged();
    // The shown text depends on the role too: switching to or from Kicker changes its capitals.
    Q_EMIT textChanged();
}

void NorvTextRoleFont::setBrand(bool brand) {
    if (brand == m_brand) return;
    m_brand = brand;
    Q_EMIT inputsChanged();
}

void NorvTextRoleFont::setDark(bool dark) {
    if (dark == m_dark) return;
    m_dark = dark;
    Q_EMIT inputsChanged();
}

void NorvTextRoleFont::setUnderline(bool underline) {
    if (underline == m_underline) return;
    m_underline = underline;
    Q_EMIT inputsChanged();
}

QObject* NorvTextRoleFont::systemStyle() const { return m_style; }

void NorvTextRoleFont::setSystemStyle(QObject* style) {
    // An object of another type casts to null, which clears the style.
    auto* typed = qobject_cast<platform::SystemStyle*>(style);
    if (typed == m_style) return;
    m_style = typed;
    Q_EMIT inputsChanged();
}

void NorvTextRoleFont::setSource(const QString& source) {
    if (source == m_source) return;
    m_source = source;
    Q_EMIT sourceChanged();
    Q_EMIT textChanged();
}

QFont NorvTextRoleFont::font() const {
    // Until QML hands over the platform's style, the desktop family stands in.
    QFont font;
    // The QPointer also turns null when the style object is destroyed, and the fallback then
    // applies.
    if (m_style) {
        font = NorvTextRole::font(m_role, m_dark, m_brand, *m_style);
    } else {
        const platform::SystemStyle fallback;
        font = NorvTextRole::font(m_role, m_dark, m_brand, fallback);
    }
    // Set last, because both branches replace the whole font.
    font.setUnderline(m_underline);
    return font;
}

}  // namespace tessora
