#include "NorvKamera/panel/CardLook.h"

#include "NorvKamera/panel/PanelRed.h"
#include "platform/ui/SystemStyle.h"

namespace tessora {

namespace {

using Style = platform::SystemStyle;

QColor primary(bool dark) { return Style::color(Style::Colour::primary, dark); }

}  // namespace

CardLook::CardLook(QObject* parent) : QObject(parent) {}

QColor CardLook::surfaceColor(bool marked, bool dark) const {
    return marked ? QColor::fromRgb(panelRed) : withAlpha(primary(dark), 0.06);
}

QColor CardLook::contentColor(bool marked, bool dark) const {
    return marked ? QColor(Qt::white) : primary(dark);
}

QColor CardLook::detailColor(bool marked, bool dark) const {
    return marked ? withAlpha(Qt::white, 0.9) : Style::color(Style::Colour::secondary, dark);
}

QColor CardLook::discColor(bool marked, bool dark) const {
    return marked ? QColor(Qt::white) : withAlpha(primary(dark), 0.10);
}

QColor CardLook::iconColor(bool marked, bool dark) const {
    return marked ? QColor::fromRgb(panelRed) : primary(dark);
}

QColor CardLook::chipColor(bool selected, bool marked, bool dark) const {
    if (!selected) return withAlpha(primary(dark), 0.08);
    return marked ? QColor::fromRgb(panelRed) : Style::color(Style::Colour::accent, dark);
}

QColor CardLook::chipTextColor(bool selected, bool dark) const {
    return selected ? QColor(Qt::white) : primary(dark);
}

QColor CardLook::groupColor(bool dark) const {
    return withAlpha(Style::color(Style::Colour::accent, dark), 0.07);
}

QColor CardLook::groupBorderColor(bool dark) const {
    return withAlpha(Style::color(Style::Colour::accent, dark), 0.40);
}

QColor CardLook::detailSurfaceColor(bool dark) const { return withAlpha(primary(dark), 0.06); }

QColor CardLook::capsuleColor(bool dark) const { return withAlpha(primary(dark), 0.08); }

QColor CardLook::bypassColor(bool dark) const {
    return withAlpha(Style::color(Style::Colour::orange, dark), 0.12);
}

QColor CardLook::bypassSymbolColor(bool dark) const {
    return Style::color(Style::Colour::orange, dark);
}

QColor CardLook::hintBackgroundColor() const { return withAlpha(Qt::black, 0.6); }

}  // namespace tessora
