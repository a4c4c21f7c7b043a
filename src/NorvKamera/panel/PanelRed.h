#pragma once
// The panel's signal colour: the private state, a running clip, the privacy badge and warning
// tiles. One constant, so every view that marks "on air" agrees. Thread: any.

#include <QColor>

namespace tessora {

inline constexpr QRgb panelRed = qRgb(194, 65, 12);

}  // namespace tessora
