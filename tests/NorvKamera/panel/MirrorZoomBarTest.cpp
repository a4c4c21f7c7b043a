// The zoom bar's arithmetic beyond the model's use of it: whether a step changes anything and
// the slider's two mappings.
#include "NorvKamera/panel/MirrorZoomBar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

namespace tessora {
namespace {

using Zoom = std::variant<ZoomLevel, double>;

TEST(MirrorZoomBar, CanZoomOnlyWhereAStepChangesTheZoom) {
    // A ZoomLevel in zoom stands for automatic framing and a double for a manual factor; step is
    // +1 to zoom in and -1 to zoom out.
    struct Case {
        const char* name;
        Zoom zoom;
        int step;
        bool can;
    };
    // Each end of both scales is tried in both directions: wide and tight for the levels, 1 and 10
    // for the factors. The tolerance case lies 0.0000005 below 10, so a factor that misses the end
    // by rounding still counts as the end.
    const Case cases[] = {
        {"automatic tight cannot zoom in", ZoomLevel::tight, +1, false},
        {"automatic tight zooms out", ZoomLevel::tight, -1, true},
        {"automatic wide cannot zoom out", ZoomLevel::wide, -1, false},
        {"automatic wide zooms in", ZoomLevel::wide, +1, true},
        {"automatic normal both ways (in)", ZoomLevel::normal, +1, true},
        {"automatic normal both ways (out)", ZoomLevel::normal, -1, true},
        {"factor 1 cannot zoom out", 1.0, -1, false},
        {"factor 1 zooms in", 1.0, +1, true},
        {"factor 10 cannot zoom in", 10.0, +1, false},
        {"factor 10 zooms out", 10.0, -1, true},
        {"within the tolerance of 10 counts as 10", 10.0 - 0.0000005, +1, false},
        {"between stops zooms either way", 1.3, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MirrorZoomBar::canZoom(c.zoom, c.step), c.can);
    }
}

TEST(MirrorZoomBar, ManualSliderValueIsTheFactorsLogarithm) {
    struct Case {
        double factor;
        double value;
    };
    // The value is log10 of the factor after limiting it to 1 to 10: 0.5 counts as 1 and gives 0,
    // the root of 10 gives 0.5, 25 counts as 10 and gives 1. NaN falls back to 0.
    const Case cases[] = {{0.5, 0}, {1, 0}, {std::sqrt(10.0), 0.5}, {10, 1}, {25, 1}, {NAN, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        EXPECT_NEAR(MirrorZoomBar::sliderValue(Zoom(c.factor)), c.value, 1e-12);
    }
    EXPECT_EQ(MirrorZoomBar::sliderMaximum(Zoom(2.0)), 1);
}

TEST(MirrorZoomBar, AutomaticSliderValueIsTheLevelsPosition) {
    EXPECT_EQ(MirrorZoomBar::sliderValue(Zoom(ZoomLevel::wide)), 0);
    EXPECT_EQ(MirrorZoomBar::sliderValue(Zoom(ZoomLevel::normal)), 1);
    EXPECT_EQ(MirrorZoomBar::sliderValue(Zoom(ZoomLevel::tight)), 2);
    // Three levels sit at 0, 1 and 2, so the automatic slider ends at 2 where the manual one ends
    // at 1.
    EXPECT_EQ(MirrorZoomBar::sliderMaximum(Zoom(ZoomLevel::normal)), 2);
}

TEST(MirrorZoomBar, SliderGivesFactorsInSteps) {
    struct Case {
        double v;
        double factor;
    };
    // The factor is 10^v rounded to the nearest 0.05, with v limited to 0 to 1. For 0.5, 3.1623 /
    // 0.05 ≈ 63.2 rounds to 63, which is 3.15; for 0.02, 1.0471 / 0.05 ≈ 20.9 rounds to 21, which
    // is 1.05.
    const Case cases[] = {
        {0.5, 3.15},  // 10^0.5 ≈ 3.1623
        {0, 1},       {1, 10},   {-0.3, 1}, {1.7, 10},
        {0.01, 1},    // 10^0.01 ≈ 1.0233 rounds down to the grid's 1
        {0.02, 1.05},  // ≈ 1.0471
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_NEAR(MirrorZoomBar::factorForSlider(c.v), c.factor, 1e-9);
    }
}

TEST(MirrorZoomBar, SliderDragFromZeroToOnePassesEveryGridStepUpToTen) {
    double previous = MirrorZoomBar::factorForSlider(0);
    EXPECT_NEAR(previous, 1, 1e-9);
    // One thousandth of the slider raises the factor by about 0.23 %, at most 0.023 near 10. That
    // is less than a grid step, so neighbouring results differ by one step at most and none is
    // jumped over.
    for (int i = 1; i <= 1000; ++i) {
        const double factor = MirrorZoomBar::factorForSlider(i / 1000.0);
        const double onGrid = std::round(factor / 0.05) * 0.05;
        ASSERT_NEAR(factor, onGrid, 1e-9);
        ASSERT_GE(factor, previous);
        previous = factor;
    }
    EXPECT_NEAR(previous, 10, 1e-9);
}

}  // namespace
}  // namespace tessora
