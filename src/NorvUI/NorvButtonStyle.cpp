/*
 * Turns a button's kind, pressed and enabled states into the values it draws with. The static
 * functions hold the rules and the getters feed them the current state. The setters share
 * lookChanged and emit it only on a real change, so one signal makes the bindings read again.
 */
#include "NorvUI/NorvButtonStyle.h"

#include "NorvDesign/NorvRadius.h"
#include "platform/ui/SystemStyle.h"

namespace tessora {

using Semantic = BrandTokens::SemanticColors;

NorvButtonStyle::Metrics NorvButtonStyle::metrics(Kind kind) {
    switch (kind) {
    case Primary: return {QFont::DemiBold, 16, 8, 30};
    case Secondary: return {QFont::Medium, 16, 8, 30};
    case Ghost: return {QFont::Normal, 8, 4, 0};
    }
    return {QFont::Normal, 8, 4, 0};
}

// Disabled is tested first, so a pressed, disabled primary draws at 0.45, not at 0.82 or the
// product of both.
qreal NorvButtonStyle::opacityFor(Kind kind, bool pressed, bool enabled) {
    if (!enabled) return 0.45;
    return kind == Primary && pressed ? 0.82 : 1.0;
}

// A pressed primary keeps its label colour because its opacity shows the press; the other two
// switch to the brand colour instead.
NorvColors::Field NorvButtonStyle::labelFieldFor(Kind kind, bool pressed) {
    switch (kind) {
    case Primary: return &Semantic::onBrand;
    case Secondary: return pressed ? &Semantic::brand : &Semantic::text;
    case Ghost: return pressed ? &Semantic::brand : &Semantic::textMuted;
    }
    return &Semantic::text;
}

NorvButtonStyle::NorvButtonStyle(QObject* parent) : NorvLook(parent) {}

void NorvButtonStyle::setKind(Kind kind) {
    if (kind == m_kind) return;
    m_kind = kind;
    Q_EMIT lookChanged();
}

void NorvButtonStyle::setPressed(bool pressed) {
    if (pressed == m_pressed) return;
    m_pressed = pressed;
    Q_EMIT lookChanged();
}

void NorvButtonStyle::setEnabled(bool enabled) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    Q_EMIT lookChanged();
}

QFont NorvButtonStyle::font() const {
    QFont font = style().font(platform::SystemStyle::TextStyle::body);
    font.setWeight(metrics(m_kind).weight);
    return font;
}

QColor NorvButtonStyle::fillColor() const {
    return m_kind == Primary ? resolve(&Semantic::brandStrong) : QColor(Qt::transparent);
}

QColor NorvButtonStyle::borderColor() const {
    if (m_kind != Secondary) return Qt::transparent;
    return resolve(m_pressed ? &Semantic::brand : &Semantic::borderStrong);
}

qreal NorvButtonStyle::radius() const { return NorvRadius::sm(); }

}  // namespace tessora
