/*
 * Tests how high a sheet may be and how high it is. The screen under the pointer, else the
 * primary, else the first, gives an available height; fitting() turns that into a maximum, and
 * height() keeps the content between the minimum and that maximum.
 */
#include <gtest/gtest.h>

#include "NorvUI/NorvSheetHeight.h"

namespace tessora {
namespace {

using Screens = NorvSheetHeight::Screens;

TEST(NorvSheetHeightTest, FittingKeepsMarginsWithinTheBounds) {
    // The maximum is the available height less 68, kept within 320 and 720: 900 gives 832 and is
    // cut to 720, 700 gives 632, and 300 gives 232 and is raised to 320.
    const std::pair<double, double> cases[] = {{900, 720}, {700, 632}, {388, 320}, {300, 320}};
    for (const auto& [visible, maximum] : cases) {
        EXPECT_DOUBLE_EQ(NorvSheetHeight::fitting(visible), maximum) << visible;
    }
}

TEST(NorvSheetHeightTest, NoScreenGivesTheMaximum) {
    EXPECT_DOUBLE_EQ(NorvSheetHeight::current(Screens{}), 720);
}

TEST(NorvSheetHeightTest, TheScreenUnderThePointerDecides) {
    Screens screens{
        .all = {{QRect(0, 0, 1920, 1080), 1050}, {QRect(1920, 0, 1280, 800), 700}},
        .primary = 0,
        .cursor = QPoint(2000, 300),
    };
    // x = 2000 lies on the second screen, which starts at 1920, so its 700 count: 700 - 68 = 632.
    EXPECT_DOUBLE_EQ(NorvSheetHeight::current(screens), 632);
    // outside every screen: the primary one
    screens.cursor = QPoint(-50, -50);
    EXPECT_DOUBLE_EQ(NorvSheetHeight::current(screens), 720);
    screens.primary = 1;
    EXPECT_DOUBLE_EQ(NorvSheetHeight::current(screens), 632);
    // no primary: the first
    screens.primary.reset();
    screens.all[0].availableHeight = 400;
    // The pointer is still outside, so the first screen's new height is used: 400 - 68 = 332.
    EXPECT_DOUBLE_EQ(NorvSheetHeight::current(screens), 332);
}

TEST(NorvSheetHeightTest, TheScreenSourceCanBeReplaced) {
    NorvSheetHeight::setScreenSource([] {
        return Screens{.all = {{QRect(0, 0, 1024, 600), 560}}, .primary = 0, .cursor = {}};
    });
    EXPECT_DOUBLE_EQ(NorvSheetHeight::current(), 492);
    // The source is shared by the whole process; an empty function ends the replacement so that
    // later callers do not get the 560 screen.
    NorvSheetHeight::setScreenSource({});
}

// An explicit maximum below the minimum would leave a sheet with min > max; it is raised to it.
TEST(NorvSheetHeightTest, AnExplicitMaximumIsNeverBelowTheMinimum) {
    EXPECT_DOUBLE_EQ(NorvSheetHeight::effectiveMaximum(200, 720), 320);
    EXPECT_DOUBLE_EQ(NorvSheetHeight::effectiveMaximum(500, 720), 500);
    // An explicit maximum is not cut to what the screen offers, here 632; only the minimum limits
    // it.
    EXPECT_DOUBLE_EQ(NorvSheetHeight::effectiveMaximum(900, 632), 900);
    EXPECT_DOUBLE_EQ(NorvSheetHeight::effectiveMaximum(std::nullopt, 632), 632);
}

TEST(NorvSheetHeightTest, TheHeightIsTheContentsWithinTheBounds) {
    EXPECT_DOUBLE_EQ(NorvSheetHeight::height(2000, 632), 632);
    EXPECT_DOUBLE_EQ(NorvSheetHeight::height(100, 632), 320);
    EXPECT_DOUBLE_EQ(NorvSheetHeight::height(500, 632), 500);
    // With a maximum below the minimum, the minimum wins. std::clamp must not be given such
    // bounds, as its behaviour is undefined when the lower one is greater.
    EXPECT_DOUBLE_EQ(NorvSheetHeight::height(500, 200), 320);
}

}  // namespace
}  // namespace tessora
