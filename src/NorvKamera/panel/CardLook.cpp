/*
 * Works out the colours of a card from its state on each call and stores nothing. Marking a card
 * swaps its palette to red and white, which ignore `dark`; the unmarked colours come from the
 * system style and the tile tints and follow it.
 */
#include "NorvKamera/panel/CardLook.h"

#include "NorvKamera/panel/PanelRed.h"
#include "NorvKamera/panel/TileLook.h"
#include "platform/ui/SystemStyle.h"

namespace tessora {

namespace {

using Style = platform::SystemStyle;
using Tint = TileLook::Tint;

QColor primary(bool dark) { return Style::color(Style::Colour::primary, dark); }
QColor red() { return TileLook::panelRedColor(); }

}  // namespace

CardLook::CardLook(QObject* parent) : QObject(parent) {}

QColor CardLook::surfaceColor(bool marked, bool dark) const {
    return marked ? red() : TileLook::tint(Tint::surface, dark);
}

QColor CardLook::contentColor(bool marked, bool dark) const {
    return marked ? QColor(Qt::white) : primary(dark);
}

QColor CardLook::detailColor(bool marked, bool dark) const {
    return marked ? withAlpha(Qt::white, 0.9) : Style::color(Style::Colour::secondary, dark);
}

QColor CardLook::discColor(bool marked, bool dark) const {
    return marked ? QColor(Qt::white) : TileLook::tint(Tint::disc, dark);
}

// Inverse of the marked surface: a red icon on the white disc of a red card. Changing one of the
// three means checking the others.
QColor CardLook::iconColor(bool marked, bool dark) const {
    return marked ? red() : primary(dark);
}

QColor CardLook::chipColor(bool selected, bool marked, bool dark) const {
    // An unselected chip looks the same on marked and unmarked cards; `marked` matters only for a
    // selected one, which is red instead of accent.
    if (!selected) return TileLook::tint(Tint::chip, dark);
    return marked ? red() : Style::color(Style::Colour::accent, dark);
}

QColor CardLook::chipTextColor(bool selected, bool dark) const {
    // White suits both selected fills, red and accent, so `marked` is not needed here.
    return selected ? QColor(Qt::white) : primary(dark);
}

QColor CardLook::groupColor(bool dark) const {
    return withAlpha(Style::color(Style::Colour::accent, dark), 0.07);
}

QColor CardLook::groupBorderColor(bool dark) const {
    // Same accent as the group's fill, but at 40% opacity against 7%, so the edge stands out from
    // the area.
    return withAlpha(Style::color(Style::Colour::accent, dark), 0.40);
}

QColor CardLook::detailSurfaceColor(bool dark) const {
    return TileLook::tint(Tint::surface, dark);
}

QColor CardLook::capsuleColor(bool dark) const { return TileLook::tint(Tint::chip, dark); }

QColor CardLook::bypassColor(bool dark) const {
    return withAlpha(Style::color(Style::Colour::orange, dark), 0.12);
}

QColor CardLook::bypassSymbolColor(bool dark) const {
    return Style::color(Style::Colour::orange, dark);
}

QColor CardLook::hintBackgroundColor() const { return withAlpha(Qt::black, 0.6); }

}  // namespace tessora
