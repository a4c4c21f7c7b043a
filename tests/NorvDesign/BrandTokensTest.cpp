/*
 * Pins the design tokens to literal values, so that a changed colour, weight, spacing, radius or
 * animation shows up as a failing test. The semantic colours are checked from three sides: the
 * light and dark sets against literals, the literals against the palette, and the pair that
 * NorvColors::adaptive builds against both. A table of member pointers drives that part through
 * one parameterized body. The other tests read constants and static functions directly and depend
 * on no order.
 */
#include <gtest/gtest.h>

#include <QEasingCurve>

#include "NorvDesign/BrandTokens.h"
#include "NorvDesign/NorvColors.h"
#include "NorvDesign/NorvDuration.h"
#include "NorvDesign/NorvRadius.h"
#include "NorvDesign/NorvSpacing.h"

namespace tessora {
namespace {

using Semantic = BrandTokens::SemanticColors;
namespace Palette = BrandTokens::Palette;

// One semantic colour as a row: the member pointer picks the same field out of the light and the
// dark set, so the test body needs no code per colour. The name becomes the test's suffix, which
// GoogleTest wants unique and made of letters, digits or underscores.
struct SemanticCase {
    const char* name;
    NorvColors::Field field;
    std::uint32_t light;
    std::uint32_t dark;
    // The palette entries the two values are taken from (0: no entry, as for dark onBrand).
    std::uint32_t lightEntry;
    // Zero is accepted on this side only, since the test compares lightEntry without a condition.
    // Two rows use it, onBrand and focus.
    std::uint32_t darkEntry;
};

// Literal and palette constant are both given, so a palette edit fails even if the semantic set
// follows it: with another green8, Semantic::light.brand might move along, but 0x256A29 here would
// not. A new semantic colour is covered only once it has a row.
const SemanticCase semanticCases[] = {
    {"surfaceBg", &Semantic::surfaceBg, 0xEEF1EC, 0x080C0A, Palette::neutral1, Palette::neutral13},
    {"surfacePanel", &Semantic::surfacePanel, 0xFFFFFF, 0x111A14, Palette::white, Palette::neutral11},
    {"surfaceElev", &Semantic::surfaceElev, 0xF4F7F1, 0x16211A, Palette::neutral2, Palette::neutral10},
    {"border", &Semantic::border, 0xDBE2D7, 0x1D2B22, Palette::neutral3, Palette::neutral9},
    {"borderStrong", &Semantic::borderStrong, 0xC4CFBE, 0x33403A, Palette::neutral4, Palette::neutral8},
    {"text", &Semantic::text, 0x0D130F, 0xE8F1E9, Palette::neutral12, Palette::textOnDark},
    {"textMuted", &Semantic::textMuted, 0x4B5A50, 0x8FA193, Palette::neutral7, Palette::neutral5},
    {"textFaint", &Semantic::textFaint, 0x6B7D6F, 0x6F8375, Palette::neutral6, Palette::faintOnDark},
    {"brand", &Semantic::brand, 0x256A29, 0x6ED36E, Palette::green8, Palette::greenBright1},
    {"brandStrong", &Semantic::brandStrong, 0x1D5620, 0x57BD59, Palette::green9, Palette::greenBright2},
    {"onBrand", &Semantic::onBrand, 0xFFFFFF, 0x06140A, Palette::white, 0},
    {"accent", &Semantic::accent, 0x9C6F1A, 0xF2C46B, Palette::amber6, Palette::amber3},
    {"focus", &Semantic::focus, 0x256A29, 0x8FE98F, Palette::green8, 0},
    {"cSuccess", &Semantic::cSuccess, 0x2E9E5B, 0x5FD08A, Palette::success, Palette::successOnDark},
    {"cWarning", &Semantic::cWarning, 0xE0872E, 0xF2A24D, Palette::warning, Palette::warningOnDark},
    {"cDanger", &Semantic::cDanger, 0xC0392B, 0xFF7A6B, Palette::danger, Palette::dangerOnDark},
};

class SemanticColorsTest : public testing::TestWithParam<SemanticCase> {};

TEST_P(SemanticColorsTest, LightAndDarkValuesComeFromTheirPaletteEntries) {
    const SemanticCase& c = GetParam();
    EXPECT_EQ(Semantic::light.*c.field, c.light);
    EXPECT_EQ(Semantic::dark.*c.field, c.dark);
    // With the checks above this ties set, literal and palette together: for brand,
    // Semantic::light.brand, 0x256A29 and Palette::green8 have to be the same number.
    EXPECT_EQ(c.light, c.lightEntry);
    if (c.darkEntry != 0) {
        EXPECT_EQ(c.dark, c.darkEntry);
    }
    // Swapped sides would fail in every row, as no row has equal light and dark values. The extra
    // parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(NorvColors::adaptive(c.field), (AdaptiveColor{c.light, c.dark}));
}

INSTANTIATE_TEST_SUITE_P(AllSixteen, SemanticColorsTest, testing::ValuesIn(semanticCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Tests operator== in both directions: a comparison that always answered true would fail the
// second and fourth check, one that always answered false the other two.
TEST(SemanticColorsTest, TheTwoSetsDifferAndEqualThemselves) {
    EXPECT_EQ(Semantic::light, Semantic::light);
    EXPECT_FALSE(Semantic::light == Semantic::dark);
    EXPECT_EQ(BrandTokens::WeightRoles::dark, BrandTokens::WeightRoles::dark);
    EXPECT_FALSE(BrandTokens::WeightRoles::light == BrandTokens::WeightRoles::dark);
}

// Seven of these ten entries appear in no row of semanticCases, so this is where their values are
// held; neutral1, neutral13 and faintOnDark are checked in both places.
TEST(PaletteTest, EntriesHoldTheirValues) {
    const std::pair<std::uint32_t, std::uint32_t> entries[] = {
        {Palette::green1, 0xEAF5EA},       {Palette::green5, 0x4C9A4F},
        {Palette::green10, 0x133B16},      {Palette::amber1, 0xF7E6BF},
        {Palette::amber4, 0xDFA94B},       {Palette::amber5, 0xC98F2F},
        {Palette::neutral1, 0xEEF1EC},     {Palette::neutral13, 0x080C0A},
        {Palette::faintOnDark, 0x6F8375},  {Palette::lime, 0xC9F7A5},
    };
    for (const auto& [entry, value] : entries) EXPECT_EQ(entry, value);
}

// One step is 100: display goes from 200 to 300 and h2 from 300 to 400.
TEST(WeightRolesTest, TheDarkSetIsOneStepHeavierForTheTwoLargestRoles) {
    const auto& light = BrandTokens::WeightRoles::light;
    const auto& dark = BrandTokens::WeightRoles::dark;
    EXPECT_EQ(light.display, 200);
    EXPECT_EQ(dark.display, 300);
    EXPECT_EQ(light.h2, 300);
    EXPECT_EQ(dark.h2, 400);
    // The remaining four roles have the same weight in both sets, so one loop covers light and
    // dark.
    for (const auto* set : {&light, &dark}) {
        EXPECT_EQ(set->h3, 700);
        EXPECT_EQ(set->body, 400);
        EXPECT_EQ(set->small, 400);
        EXPECT_EQ(set->kicker, 700);
    }
}

TEST(ViewTokensTest, SpacingIsTheFirstSevenSteps) {
    EXPECT_EQ(NorvSpacing::xxs(), 4);
    EXPECT_EQ(NorvSpacing::xs(), 8);
    EXPECT_EQ(NorvSpacing::sm(), 12);
    EXPECT_EQ(NorvSpacing::md(), 16);
    EXPECT_EQ(NorvSpacing::lg(), 24);
    EXPECT_EQ(NorvSpacing::xl(), 32);
    EXPECT_EQ(NorvSpacing::xxl(), 48);
    // These two steps are read from BrandTokens itself, beyond the seven that are checked through
    // NorvSpacing.
    EXPECT_EQ(BrandTokens::Spacing::s8, 64);
    EXPECT_EQ(BrandTokens::Spacing::s9, 96);
}

TEST(ViewTokensTest, RadiiAndShapes) {
    EXPECT_EQ(NorvRadius::sm(), 8);
    EXPECT_EQ(NorvRadius::md(), 14);
    EXPECT_EQ(NorvRadius::lg(), 22);
    EXPECT_EQ(NorvRadius::pill(), 999);
    // The shapes compare equal to plain numbers and must agree with the radii of the same size
    // above.
    EXPECT_EQ(NorvRadius::mdShape(), 14);
    EXPECT_EQ(NorvRadius::smShape(), 8);
}

// The durations are checked for all three animations, the curve on the fast one.
TEST(ViewTokensTest, TheThreeAnimationsEaseOutOverTheirDurations) {
    EXPECT_EQ(NorvDuration::fastAnimation().milliseconds, 120);
    EXPECT_EQ(NorvDuration::baseAnimation().milliseconds, 180);
    EXPECT_EQ(NorvDuration::slowAnimation().milliseconds, 320);
    const QEasingCurve curve = NorvDuration::fastAnimation().curve;
    EXPECT_EQ(curve.type(), QEasingCurve::BezierSpline);
    // toCubicSpline leaves out the start point (0, 0) and lists the two control points and the end
    // point. The first control point lies on the start, the second at (0.58, 1).
    EXPECT_EQ(curve.toCubicSpline(),
              (QList<QPointF>{QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1)}));
    // The start is compared as a double, the end with a small tolerance because the curve is
    // evaluated numerically. Halfway through the time this spline has reached about 0.68 of the
    // way, clearly above the 0.6 asked for below.
    EXPECT_DOUBLE_EQ(curve.valueForProgress(0), 0);
    EXPECT_NEAR(curve.valueForProgress(1), 1, 1e-9);
    // ease-out: ahead of linear in the middle
    EXPECT_GT(curve.valueForProgress(0.5), 0.6);
}

}  // namespace
}  // namespace tessora
