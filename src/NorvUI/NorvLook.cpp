/*
 * Holds the colours and style that look objects draw from, with a fallback for each when unset.
 */
#include "NorvUI/NorvLook.h"

#include "platform/ui/SystemStyle.h"

namespace tessora {

NorvLook::NorvLook(QObject* parent) : QObject(parent) {}

void NorvLook::setColors(NorvColors* colors) {
    if (colors == m_colors) return;
    // Without this a replaced colours object would keep raising lookChanged here.
    disconnect(m_connection);
    m_colors = colors;
    if (colors) m_connection = connect(colors, &NorvColors::changed, this, &NorvLook::lookChanged);
    Q_EMIT lookChanged();
}

QObject* NorvLook::systemStyle() const { return m_style; }

void NorvLook::setSystemStyle(QObject* style) {
    // An object of another type casts to null and counts as no style.
    auto* typed = qobject_cast<platform::SystemStyle*>(style);
    if (typed == m_style) return;
    m_style = typed;
    Q_EMIT lookChanged();
}

const platform::SystemStyle& NorvLook::style() const {
    if (m_style) return *m_style;
    static const platform::SystemStyle desktop;
    return desktop;
}

QColor NorvLook::resolve(NorvColors::Field field) const {
    if (m_colors) return m_colors->resolve(field);
    return NorvColors::adaptive(field).resolve(platform::Appearance::light);
}

QColor NorvLook::withOpacity(QColor colour, double opacity) {
    // Scales the colour's own alpha: 0.5 at opacity 0.1 becomes 0.05.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

}  // namespace tessora
