// The components' decisions without QML: banner and badge kinds, button styles, the progress
// clamp, the empty state's action and the scroll proxy's arithmetic.
#include <gtest/gtest.h>

#include <QJSEngine>

#include "NorvDesign/NorvColors.h"
#include "NorvUI/NorvBanner.h"
#include "NorvUI/NorvButtonStyle.h"
#include "NorvUI/NorvEmptyState.h"
#include "NorvUI/NorvProgressRow.h"
#include "NorvUI/NorvSheet.h"
#include "NorvUI/NorvStatusBadge.h"
#include "support/ui/UiProbe.h"

#include <cmath>
#include <limits>

namespace tessora {
namespace {

using platform::Appearance;

// The tint is written as 0xRRGGBB and holds for the light appearance only.
struct BannerCase {
    NorvBanner::Kind kind;
    const char* symbol;
    std::uint32_t lightTint;
};

TEST(NorvBannerTest, EachKindHasItsSymbolTintFillAndBorder) {
    const BannerCase cases[] = {
        {NorvBanner::Info, "info.circle.fill", 0x256A29},
        {NorvBanner::Success, "checkmark.circle.fill", 0x2E9E5B},
        {NorvBanner::Warning, "exclamationmark.triangle.fill", 0xE0872E},
        {NorvBanner::Error, "xmark.octagon.fill", 0xC0392B},
    };
    NorvColors colors(Appearance::light);
    NorvBanner banner;
    banner.setColors(&colors);
    // One banner goes through all the kinds, so each setKind() must replace symbol and colours
    // left by the kind before.
    for (const BannerCase& c : cases) {
        banner.setKind(c.kind);
        EXPECT_EQ(banner.symbol(), QLatin1String(c.symbol));
        EXPECT_EQ(banner.tint(), colorFromHex(c.lightTint));
        // Fill and border are the tint itself at 10 and 35 percent opacity, so a new tint needs no
        // further colours.
        EXPECT_EQ(banner.fill(), colorFromHex(c.lightTint, 0.1));
        EXPECT_EQ(banner.border(), colorFromHex(c.lightTint, 0.35));
    }
}

TEST(NorvBannerTest, FollowsItsColoursIntoTheDark) {
    NorvColors colors(Appearance::light);
    NorvBanner banner;
    banner.setColors(&colors);
    int changes = 0;
    // Connected after setColors(), so that only the switch to dark is counted.
    QObject::connect(&banner, &NorvLook::lookChanged, [&changes] { ++changes; });
    colors.setState(Appearance::dark);
    // One switch gives exactly one signal; a second connection to the same colours would show up
    // here as 2.
    EXPECT_EQ(changes, 1);
    // The banner's kind was not set, so this is the dark tint of its default kind.
    EXPECT_EQ(banner.tint(), colorFromHex(0x6ED36E));
}

TEST(NorvStatusBadgeTest, EachKindHasItsColour) {
    // Unlike the banner's table, these are the values of the dark appearance.
    const std::pair<NorvStatusBadge::Kind, std::uint32_t> cases[] = {
        {NorvStatusBadge::Neutral, 0x8FA193}, {NorvStatusBadge::Brand, 0x6ED36E},
        {NorvStatusBadge::Success, 0x5FD08A}, {NorvStatusBadge::Warning, 0xF2A24D},
        {NorvStatusBadge::Danger, 0xFF7A6B},
    };
    NorvColors colors(Appearance::dark);
    NorvStatusBadge badge;
    badge.setColors(&colors);
    for (const auto& [kind, dark] : cases) {
        badge.setKind(kind);
        EXPECT_EQ(badge.color(), colorFromHex(dark));
        // A badge's fill is a little stronger than a banner's, 0.14 against 0.1, while the border
        // uses the same 0.35.
        EXPECT_EQ(badge.fill(), colorFromHex(dark, 0.14));
        EXPECT_EQ(badge.border(), colorFromHex(dark, 0.35));
    }
}

// A row sets a kind and its two states and lists the look expected in the light appearance.
struct ButtonCase {
    const char* name;
    NorvButtonStyle::Kind kind;
    bool pressed;
    bool enabled;
    double opacity;
    std::uint32_t label;  // light
    // 0 is a marker here, so the table cannot express a black border.
    std::uint32_t border;  // 0: none
};

class NorvButtonStyleTest : public testing::TestWithParam<ButtonCase> {};

TEST_P(NorvButtonStyleTest, LooksFollowTheTable) {
    const ButtonCase& c = GetParam();
    NorvColors colors(Appearance::light);
    NorvButtonStyle style;
    style.setColors(&colors);
    style.setKind(c.kind);
    style.setPressed(c.pressed);
    // Pressed is set before enabled, so the row that is both held and disabled shows that being
    // disabled takes precedence over a press already under way.
    style.setEnabled(c.enabled);
    EXPECT_DOUBLE_EQ(style.opacity(), c.opacity);
    EXPECT_EQ(style.labelColor(), colorFromHex(c.label));
    // Without a border only the width counts; its colour is left unchecked.
    if (c.border == 0) {
        EXPECT_EQ(style.borderWidth(), 0);
    } else {
        EXPECT_EQ(style.borderWidth(), 1);
        EXPECT_EQ(style.borderColor(), colorFromHex(c.border));
    }
}

// Pressing shows differently by kind: Primary dims to 0.82 and keeps its white label, while
// Secondary and Ghost stay at full opacity and change the label to 0x256A29, Secondary its border
// too. Disabled is 0.45 in the rows for Primary and Secondary, with the colours of the idle state.
INSTANTIATE_TEST_SUITE_P(
    StylesAndStates, NorvButtonStyleTest,
    testing::Values(
        ButtonCase{"primaryIdle", NorvButtonStyle::Primary, false, true, 1, 0xFFFFFF, 0},
        ButtonCase{"primaryPressedDims", NorvButtonStyle::Primary, true, true, 0.82, 0xFFFFFF, 0},
        ButtonCase{"primaryDisabled", NorvButtonStyle::Primary, false, false, 0.45, 0xFFFFFF, 0},
        // disabled wins: no further dimming while held
        ButtonCase{"primaryDisabledHeld", NorvButtonStyle::Primary, true, false, 0.45, 0xFFFFFF, 0},
        ButtonCase{"secondaryIdle", NorvButtonStyle::Secondary, false, true, 1, 0x0D130F, 0xC4CFBE},
        ButtonCase{"secondaryPressed", NorvButtonStyle::Secondary, true, true, 1, 0x256A29, 0x256A29},
        ButtonCase{"secondaryDisabled", NorvButtonStyle::Secondary, false, false, 0.45, 0x0D130F, 0xC4CFBE},
        ButtonCase{"ghostIdle", NorvButtonStyle::Ghost, false, true, 1, 0x4B5A50, 0},
        ButtonCase{"ghostPressed", NorvButtonStyle::Ghost, true, true, 1, 0x256A29, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NorvButtonStyleMetricsTest, PaddingsAndMinimumHeights) {
    // The metrics depend on the kind alone, so no style object or colours are needed.
    const auto primary = NorvButtonStyle::metrics(NorvButtonStyle::Primary);
    const auto secondary = NorvButtonStyle::metrics(NorvButtonStyle::Secondary);
    const auto ghost = NorvButtonStyle::metrics(NorvButtonStyle::Ghost);
    EXPECT_EQ(primary.weight, QFont::DemiBold);
    EXPECT_EQ(secondary.weight, QFont::Medium);
    EXPECT_EQ(ghost.weight, QFont::Normal);
    EXPECT_EQ(primary.horizontalPadding, 16);
    EXPECT_EQ(primary.verticalPadding, 8);
    EXPECT_EQ(secondary.minimumHeight, 30);
    EXPECT_EQ(ghost.horizontalPadding, 8);
    EXPECT_EQ(ghost.verticalPadding, 4);
    // Zero sets no lower limit, so a ghost button can be as low as its label and padding.
    EXPECT_EQ(ghost.minimumHeight, 0);
}

TEST(NorvButtonStyleMetricsTest, ThePrimaryFillInBothAppearances) {
    // No kind is set: the test relies on a new style being Primary.
    NorvButtonStyle style;
    NorvColors colors(Appearance::light);
    style.setColors(&colors);
    EXPECT_EQ(style.fillColor(), colorFromHex(0x1D5620));
    // The style is not told about the switch by the test; it must follow the colours it was given.
    colors.setState(Appearance::dark);
    EXPECT_EQ(style.fillColor(), colorFromHex(0x57BD59));
    // The label turns from white to nearly black, because the dark appearance uses a much brighter
    // fill.
    EXPECT_EQ(style.labelColor(), colorFromHex(0x06140A));
}

TEST(NorvProgressRowTest, TheProgressIsBoundedToZeroToOne) {
    // NaN needs a rule of its own: every comparison with it is false, so a plain clamp would hand
    // it through. It counts as 0.
    const std::pair<double, double> cases[] = {
        {1.7, 1}, {-0.2, 0}, {0.4, 0.4}, {0, 0}, {1, 1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& [progress, shown] : cases) {
        EXPECT_DOUBLE_EQ(NorvProgressRow::clamped(progress), shown) << progress;
    }
}

TEST(NorvProgressRowTest, WithoutAProgressItIsIndeterminate) {
    NorvProgressRow row;
    EXPECT_FALSE(row.determinate());
    // A QML null arrives as a valid variant holding nullptr, so testing for an invalid variant
    // alone would take it for a progress.
    row.setProgress(QVariant::fromValue(nullptr));
    EXPECT_FALSE(row.determinate());
    row.setProgress(1.7);
    EXPECT_TRUE(row.determinate());
    // The value goes through the same clamp as above, so 1.7 reads as a full bar.
    EXPECT_DOUBLE_EQ(row.value(), 1);
}

TEST(NorvEmptyStateTest, TheButtonNeedsBothTitleAndACallableAction) {
    test::UiProbe::host();
    QJSEngine engine;
    // The outer parentheses make this an expression whose value is the function. "calls" is looked
    // up only when the function runs, so it may be defined on the next line.
    const QJSValue action = engine.evaluate(QStringLiteral("(function() { calls += 1; })"));
    engine.globalObject().setProperty(QStringLiteral("calls"), 0);
    const QString title = QStringLiteral("Feedback geben");
    EXPECT_TRUE(NorvEmptyState::showsAction(title, action));
    EXPECT_FALSE(NorvEmptyState::showsAction(QString(), action));
    EXPECT_FALSE(NorvEmptyState::showsAction(title, QJSValue()));
    // A number is a defined value but not callable, so checking for undefined would not be enough.
    EXPECT_FALSE(NorvEmptyState::showsAction(title, QJSValue(3)));

    NorvEmptyState state;
    state.setActionTitle(title);
    state.setAction(action);
    state.trigger();
    EXPECT_EQ(engine.globalObject().property(QStringLiteral("calls")).toInt(), 1);
    state.setActionTitle(QString());
    // The action is still set, but without a title no button is shown, and trigger() follows the
    // same rule: the count stays at 1.
    state.trigger();
    EXPECT_EQ(engine.globalObject().property(QStringLiteral("calls")).toInt(), 1);
}

// The position is the item's top less the anchor's share of the free height, view minus item. For
// the anchor 0.5 that is 900 - 0.5 * (400 - 100) = 750, and for 1 it is 900 - 300 = 600.
TEST(NorvScrollProxyTest, TheAnchorPlacesTheItemWithinTheContent) {
    // item at 900, 100 high, in a 400 high view over 2000 of content
    EXPECT_DOUBLE_EQ(NorvScrollProxy::contentYFor(900, 100, 400, 2000, 0), 900);
    EXPECT_DOUBLE_EQ(NorvScrollProxy::contentYFor(900, 100, 400, 2000, 0.5), 750);
    EXPECT_DOUBLE_EQ(NorvScrollProxy::contentYFor(900, 100, 400, 2000, 1), 600);
    // never past either end
    EXPECT_DOUBLE_EQ(NorvScrollProxy::contentYFor(1950, 50, 400, 2000, 0), 1600);
    // 10 - 0.5 * 350 would be -165, so the start of the content holds.
    EXPECT_DOUBLE_EQ(NorvScrollProxy::contentYFor(10, 50, 400, 2000, 0.5), 0);
    // The content is shorter than the view, which would put the last position at 300 - 400 = -100.
    // The lower limit has to win, or the content would be pushed down.
    EXPECT_DOUBLE_EQ(NorvScrollProxy::contentYFor(10, 50, 400, 300, 0), 0);
}

}  // namespace
}  // namespace tessora
