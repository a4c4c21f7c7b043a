#pragma once
// The zoom arithmetic of the mirror's zoom bar, which the model's zoom operations use as well: the
// stops of the manual factor, one step along them, whether a step changes anything, the slider's
// two mappings, the automatic level of a slider position and the framing a new factor gives. Thread: any; pure functions of plain values, nothing fails.

#include <array>
#include <optional>
#include <variant>

#include "CameraFraming/FramingGeometry.h"
#include "CameraFraming/FramingMode.h"
#include "CameraFraming/ZoomLevel.h"

namespace tessora {

struct MirrorZoomBar {
    MirrorZoomBar() = delete;

    // Ascending: 1 to 1.75 by 0.25, 2 to 4.5 by 0.5, 5 to 10 by 1.
    static constexpr std::array<double, 16> zoomStops{1,   1.25, 1.5, 1.75, 2, 2.5, 3, 3.5,
                                                      4,   4.5,  5,   6,    7, 8,   9, 10};
    // A factor within this of a stop counts as that stop.
    static constexpr double stopTolerance = 0.000001;

    // |n| stops up (n > 0) or down from x, each from the value reached so far; where no stop is
    // left in that direction, the value reached so far.
    static double zoomStep(int n, double x);

    // Whether one step (+1 in, −1 out) from the current zoom (AppModel::currentZoom: a level
    // with automatic framing, else the factor) changes it.
    static bool canZoom(const std::variant<ZoomLevel, double>& zoom, int step);

    // The slider: 0 … 1 for a factor (log10, 0 up to a factor of 1), 0 … 2 for the levels.
    static double sliderMaximum(const std::variant<ZoomLevel, double>& zoom);
    static double sliderValue(const std::variant<ZoomLevel, double>& zoom);
    // The factor of a manual slider value: 10^v for v clamped to 0 … 1, rounded to 0.05 (halves
    // away from zero) and kept within 1 … 10. The factor moves in 0.05 steps, not by stops.
    static double factorForSlider(double v);

    // The manual framing that a new factor gives, or none when there is nothing to store:
    // automatic framing, framing off with a factor not above 1, or a manual frame that stays
    // exactly as it is. With a geometry the frame is zoomed around the centre of its crop and
    // kept inside the picture; without one it keeps its centre.
    static std::optional<FramingMode> manualFrame(const FramingMode& mode,
                                                  const std::optional<FramingGeometry>& geometry,
                                                  double factor);
};

// The slider order of the automatic levels: wide 0, normal 1, tight 2.
int sliderPosition(ZoomLevel level);
// The level at a slider position, clamped to 0 … 2 and rounded with halves away from zero.
ZoomLevel zoomLevelForSlider(double v);

}  // namespace tessora
