/*
 * Resolves light/dark token pairs to a QColor on each read; the object stores just the appearance.
 */
#include "NorvDesign/NorvColors.h"

namespace tessora {

QColor colorFromHex(std::uint32_t rgb, double alpha) {
    // 0x00336699 gives red 51, green 102, blue 153.
    QColor colour = QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QColor AdaptiveColor::resolve(platform::Appearance::State state) const {
    return colorFromHex(NorvColors::resolvesDark(state) ? dark : light);
}

AdaptiveColor NorvColors::adaptive(Field field) {
    return {BrandTokens::SemanticColors::light.*field, BrandTokens::SemanticColors::dark.*field};
}

NorvColors::NorvColors(platform::Appearance::State state, QObject* parent)
    : QObject(parent), m_state(state) {}

void NorvColors::setState(platform::Appearance::State state) {
    // Compared around the store, so going from dark to highContrastDark updates state() without
    // emitting changed().
    const bool wasDark = dark();
    m_state = state;
    if (dark() != wasDark) Q_EMIT changed();
}

}  // namespace tessora
