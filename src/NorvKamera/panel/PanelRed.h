#pragma once
// The panel's signal colour: the private state, a running clip, the privacy badge and warning
// tiles. One constant, so every view that marks "on air" agrees; and the tint the tiles and cards
// make of a style colour. Thread: any.

#include <QColor>

namespace tessora {

inline constexpr QRgb panelRed = qRgb(194, 65, 12);

// `colour` at the given opacity (0…1).
inline QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

}  // namespace tessora
