// The mirror zoom bar's arithmetic: stepping along the stops, slider positions and the manual
// framing of a factor. Thread: any.

#include "NorvKamera/panel/MirrorZoomBar.h"

#include <algorithm>
#include <cmath>

namespace tessora {

// Moves one stop per round, upwards for a positive n and downwards for a negative one; 0 returns x
// unchanged. With stops at 1, 2 and 4, two steps up from 1.5 would reach 4, and a third would stay
// there. The stops must be in ascending order, since the first match is taken as the nearest.
double MirrorZoomBar::zoomStep(int n, double x) {
    double reached = x;
    // Widened before labs(), because the lowest int has no positive counterpart as an int.
    for (long remaining = std::labs(static_cast<long>(n)); remaining > 0; --remaining) {
        std::optional<double> next;
        if (n > 0) {
            const auto stop = std::find_if(zoomStops.begin(), zoomStops.end(), [&](double s) {
                return reached + stopTolerance < s;
            });
            if (stop != zoomStops.end()) next = *stop;
        } else {
            const auto stop = std::find_if(zoomStops.rbegin(), zoomStops.rend(), [&](double s) {
                return s < reached - stopTolerance;
            });
            if (stop != zoomStops.rend()) next = *stop;
        }
        if (!next) return reached;
        reached = *next;
    }
    return reached;
}

// Tries the step and compares. For a level, wide with step -1 gives -1, which maps back to wide,
// so the answer is false.
bool MirrorZoomBar::canZoom(const std::variant<ZoomLevel, double>& zoom, int step) {
    if (const ZoomLevel* level = std::get_if<ZoomLevel>(&zoom))
        return zoomLevelForSlider(static_cast<double>(sliderPosition(*level)) + step) != *level;
    const double factor = std::get<double>(zoom);
    return std::abs(zoomStep(step, factor) - factor) > stopTolerance;
}

double MirrorZoomBar::sliderMaximum(const std::variant<ZoomLevel, double>& zoom) {
    return std::holds_alternative<ZoomLevel>(zoom) ? 2 : 1;
}

// A factor is placed by its logarithm, so equal distances mean equal ratios: 1 gives 0, 2 about
// 0.3 and 10 gives 1.
double MirrorZoomBar::sliderValue(const std::variant<ZoomLevel, double>& zoom) {
    if (const ZoomLevel* level = std::get_if<ZoomLevel>(&zoom)) return sliderPosition(*level);
    const double factor = std::get<double>(zoom);
    // Not above 1 (NaN included) is the slider's start.
    if (!(factor > 1)) return 0;
    return std::log10(std::min(factor, 10.0));
}

// The inverse of the factor branch above, rounded to steps of 0.05: 0.5 gives 3.162, which becomes
// 63 steps or 3.15. NaN counts as 0 and gives 1.
double MirrorZoomBar::factorForSlider(double v) {
    constexpr double grid = 0.05;
    const double clamped = v > 0 ? std::min(v, 1.0) : 0.0;
    const double rounded = std::round(std::pow(10.0, clamped) / grid) * grid;
    return std::clamp(rounded, 1.0, 10.0);
}

// An empty result means there is no new mode to set.
std::optional<FramingMode> MirrorZoomBar::manualFrame(
    const FramingMode& mode, const std::optional<FramingGeometry>& geometry, double factor) {
    ManualFrame start = ManualFrame::centered;
    switch (mode.kind()) {
    case FramingMode::Kind::automatic:
        return std::nullopt;
    case FramingMode::Kind::off:
        if (factor <= 1 + stopTolerance) return std::nullopt;
        break;
    case FramingMode::Kind::manual:
        start = *mode.manualFrame();
        break;
    }
    const double aimed = std::max(factor, 1.0);
    if (!geometry) return FramingMode::manual({aimed, start.center});
    const ManualFrame normalized = geometry->normalized(start);
    // zoomed() takes a ratio, not a target: from zoom 2 to 3 it gets 1.5. The max() keeps a zoom
    // of 0 from dividing.
    const ManualFrame zoomed = geometry->zoomed(
        normalized, aimed / std::max(normalized.zoom, stopTolerance), {0.5, 0.5});
    // Compared with the frame before normalizing, so a correction made there still counts as a
    // change.
    if (mode.kind() == FramingMode::Kind::manual && zoomed == start) return std::nullopt;
    return FramingMode::manual(zoomed);
}

int sliderPosition(ZoomLevel level) {
    switch (level) {
    case ZoomLevel::wide: return 0;
    case ZoomLevel::normal: return 1;
    case ZoomLevel::tight: return 2;
    }
    return 1;
}

// Rounds to the nearest position: 0.4 is wide, 0.5 normal and 1.5 tight. The cap at 2 comes before
// lround(), which has no defined result for values beyond long.
ZoomLevel zoomLevelForSlider(double v) {
    // Not above 0 (NaN included) is the first position.
    const long position = v > 0 ? std::lround(std::min(v, 2.0)) : 0;
    switch (position) {
    case 0: return ZoomLevel::wide;
    case 1: return ZoomLevel::normal;
    default: return ZoomLevel::tight;
    }
}

}  // namespace tessora
