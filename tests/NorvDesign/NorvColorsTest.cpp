/*
 * Checks how an appearance state becomes a concrete QColor, from the hex conversion up to the
 * colours an item sees in QML. The lower tests build NorvColors from a state and look at its
 * colours and its changed signal. The last one goes through the attached Norv object, where the
 * state comes from the window the item is in, and moves the item between two windows with forced
 * appearances.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include "NorvDesign/Norv.h"
#include "NorvDesign/NorvColors.h"
#include "platform/ui/Appearance.h"
#include "support/ui/UiProbe.h"

namespace tessora {
namespace {

using platform::Appearance;
using Semantic = BrandTokens::SemanticColors;

TEST(ColorFromHexTest, TheTopByteIsIgnored) {
    EXPECT_EQ(colorFromHex(0xFF256A29), colorFromHex(0x256A29));
    // Opacity comes from the second argument alone: the 0x12 in the top byte must not leak into
    // the alpha.
    EXPECT_EQ(colorFromHex(0x12256A29, 0.5), colorFromHex(0x256A29, 0.5));
    const QColor colour = colorFromHex(0x256A29, 0.35);
    EXPECT_EQ(colour.red(), 0x25);
    EXPECT_EQ(colour.green(), 0x6A);
    EXPECT_EQ(colour.blue(), 0x29);
    // The tolerance leaves room for rounding: even in 8 bits 0.35 would be stored as 89/255, about
    // 0.3490, which still passes.
    EXPECT_NEAR(colour.alphaF(), 0.35, 1e-3);
    EXPECT_EQ(colorFromHex(0xFFFFFF).alpha(), 255);
}

struct StateCase {
    const char* name;
    Appearance::State state;
    bool dark;
};

class ResolveTest : public testing::TestWithParam<StateCase> {};

// An unknown appearance counts as light. The state is resolved twice, directly through
// AdaptiveColor and through a NorvColors object, and both ways must choose the same side.
TEST_P(ResolveTest, DarkForTheDarkAppearancesOnly) {
    const StateCase& c = GetParam();
    const AdaptiveColor onBrand = NorvColors::adaptive(&Semantic::onBrand);
    EXPECT_EQ(onBrand.resolve(c.state), colorFromHex(c.dark ? 0x06140A : 0xFFFFFF));
    const NorvColors colors(c.state);
    EXPECT_EQ(colors.dark(), c.dark);
    EXPECT_EQ(colors.focus(), colorFromHex(c.dark ? 0x8FE98F : 0x256A29));
}

INSTANTIATE_TEST_SUITE_P(
    Appearances, ResolveTest,
    testing::Values(StateCase{"light", Appearance::light, false},
                    StateCase{"dark", Appearance::dark, true},
                    StateCase{"highContrastLight", Appearance::highContrastLight, false},
                    StateCase{"highContrastDark", Appearance::highContrastDark, true},
                    StateCase{"unknown", Appearance::unknown, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NorvColorsTest, BrandAndFocusShareTheLightValueOnly) {
    const NorvColors light(Appearance::light);
    const NorvColors dark(Appearance::dark);
    EXPECT_EQ(light.brand(), light.focus());
    EXPECT_NE(dark.brand(), dark.focus());
    EXPECT_EQ(light.textFaint(), colorFromHex(0x6B7D6F));
    EXPECT_EQ(dark.textFaint(), colorFromHex(0x6F8375));
}

// The signal follows the resolved side, not the state: light, highContrastLight and unknown all
// resolve to light, so the first two calls stay silent and only the step to highContrastDark
// counts.
TEST(NorvColorsTest, NotifiesOnlyWhenTheResolvedSideChanges) {
    NorvColors colors(Appearance::light);
    QSignalSpy changed(&colors, &NorvColors::changed);
    colors.setState(Appearance::highContrastLight);
    colors.setState(Appearance::unknown);
    EXPECT_EQ(changed.count(), 0);
    colors.setState(Appearance::highContrastDark);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(colors.surfaceBg(), colorFromHex(0x080C0A));
}

// Norv.colors: the item's window decides, a forced window wins over the system, and an item that
// moves to another window takes that window's appearance.
TEST(NorvAttachedTest, ColoursFollowTheItemsWindow) {
    test::UiProbe::host();
    QQuickWindow forcedDark;
    QQuickWindow forcedLight;
    Appearance::forWindow(&forcedDark)->force(Appearance::dark);
    Appearance::forWindow(&forcedLight)->force(Appearance::light);
    QQuickItem item;
    // The item is in a window before its colours are first asked for, so the starting value is
    // already the forced light one.
    item.setParentItem(forcedLight.contentItem());
    NorvColors* colors = Norv::qmlAttachedProperties(&item)->colors();
    EXPECT_FALSE(colors->dark());
    QSignalSpy changed(colors, &NorvColors::changed);

    item.setParentItem(forcedDark.contentItem());
    EXPECT_TRUE(colors->dark());
    EXPECT_EQ(colors->surfaceBg(), colorFromHex(0x080C0A));

    // This time the item stays where it is and its window's appearance changes. That is the second
    // notification after the move, although the new state is another one than the first window's.
    Appearance::forWindow(&forcedDark)->force(Appearance::highContrastLight);
    EXPECT_FALSE(colors->dark());
    EXPECT_EQ(changed.count(), 2);
    // Takes the item out of the window after the count was read, so a notification caused by
    // leaving cannot disturb it.
    item.setParentItem(nullptr);
}

}  // namespace
}  // namespace tessora
