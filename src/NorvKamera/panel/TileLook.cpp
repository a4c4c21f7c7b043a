/*
 * Turns a tile's state into colours in two steps: the flags first pick a role for icon and disc,
 * then the role becomes a colour for the light or dark scheme. The functions QML calls pass
 * through the same static ones, so both sides share one table. Nothing is stored between calls.
 */
#include "NorvKamera/panel/TileLook.h"

#include "NorvKamera/panel/PanelRed.h"
#include "platform/ui/SystemStyle.h"

namespace tessora {

namespace {

using Style = platform::SystemStyle;

}  // namespace

QColor TileLook::tint(Tint tint, bool dark) {
    double alpha = 0.06;
    switch (tint) {
    case Tint::surface: alpha = 0.06; break;
    case Tint::chip: alpha = 0.08; break;
    case Tint::disc: alpha = 0.10; break;
    }
    return withAlpha(Style::color(Style::Colour::primary, dark), alpha);
}

TileLook::Look TileLook::of(bool warning, bool active) {
    // Tested first, so a tile that is both warning and active, of(true, true), gets the red disc
    // and not the accent.
    if (warning) return {.icon = Icon::white, .disc = Disc::panelRed};
    if (active) return {.icon = Icon::white, .disc = Disc::accent};
    return {.icon = Icon::primary, .disc = Disc::faintPrimary};
}

QColor TileLook::iconColor(Look look, bool dark) {
    if (look.icon == Icon::white) return Qt::white;
    return Style::color(Style::Colour::primary, dark);
}

QColor TileLook::discColor(Look look, bool dark) {
    switch (look.disc) {
    case Disc::panelRed: return panelRedColor();
    case Disc::accent: return Style::color(Style::Colour::accent, dark);
    // Leaves the switch for the 10 % tint below, which also serves a value outside the enum.
    case Disc::faintPrimary: break;
    }
    return tint(Tint::disc, dark);
}

TileLook::TileLook(QObject* parent) : QObject(parent) {}

// The one-argument fromRgb ignores alpha bits, so the disc is opaque.
QColor TileLook::panelRedColor() { return QColor::fromRgb(panelRed); }

QColor TileLook::iconColor(bool warning, bool active, bool dark) const {
    return iconColor(of(warning, active), dark);
}

QColor TileLook::discColor(bool warning, bool active, bool dark) const {
    return discColor(of(warning, active), dark);
}

QColor TileLook::surfaceColor(bool dark) const { return tint(Tint::surface, dark); }

QColor TileLook::borderColor(bool selected, bool dark) const {
    if (!selected) return Qt::transparent;
    return Style::color(Style::Colour::accent, dark);
}

}  // namespace tessora
