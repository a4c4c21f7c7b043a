// The system appearance from the portal's values (or the palette), a window's forced state,
// its palette, and the attached object that follows an item's window.

#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "UiTestHost.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/AppearanceState.h"
#include "platform/ui/PortalSettings.h"
#include "platform/ui/SystemAppearance.h"

namespace tessora::platform {
namespace {

// One row for decide(): what the portal reported, with nullopt for no value, the palette's window
// colour as fallback, and the expected state.
struct DecideCase {
    const char* name;
    std::optional<uint> colorScheme;
    std::optional<uint> contrast;
    QRgb paletteWindow;
    Appearance::State state;
};

class SystemDecision : public ::testing::TestWithParam<DecideCase> {};

TEST_P(SystemDecision, FromPortalElsePalette) {
    const auto& c = GetParam();
    EXPECT_EQ(SystemAppearance::decide(c.colorScheme, c.contrast, QColor::fromRgb(c.paletteWindow)),
              c.state);
}

// The five portal rows carry a palette of the opposite brightness, so they fail if the palette is
// consulted. A scheme of 0 counts as light, and contrast 1 selects the high-contrast variant. The
// last two rows pin the palette threshold: 0x7F7F7F is dark and 0x808080, one step up per channel,
// is light.
INSTANTIATE_TEST_SUITE_P(
    Table, SystemDecision,
    ::testing::Values(
        DecideCase{"portalDark", 1u, 0u, 0xFFFFFF, Appearance::dark},
        DecideCase{"portalLight", 2u, std::nullopt, 0x000000, Appearance::light},
        DecideCase{"portalNoPreference", 0u, std::nullopt, 0x000000, Appearance::light},
        DecideCase{"portalDarkHighContrast", 1u, 1u, 0xFFFFFF, Appearance::highContrastDark},
        DecideCase{"portalLightHighContrast", 0u, 1u, 0x000000, Appearance::highContrastLight},
        DecideCase{"paletteDark", std::nullopt, std::nullopt, 0x7F7F7F, Appearance::dark},
        DecideCase{"paletteLight", std::nullopt, std::nullopt, 0x808080, Appearance::light}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemAppearance, WrongTypeCountsAsNoPortal) {
    test::uiHost();
    // The instance is shared by the whole process, so a portal value left here would reach later
    // tests. The last loop value is the empty optional, which clears it again.
    auto& system = SystemAppearance::instance();
    system.applyColorScheme(QVariant(1u));
    EXPECT_EQ(system.state(), Appearance::dark);
    // an int, a text or nothing: the (light) application palette decides again
    for (const auto& value : {std::optional<QVariant>(QVariant(1)),
                              std::optional<QVariant>(QVariant(QStringLiteral("1"))),
                              std::optional<QVariant>()}) {
        // Back to dark before each value, so that light can only come from the fallback and not
        // from the previous round.
        system.applyColorScheme(QVariant(1u));
        system.applyColorScheme(value);
        EXPECT_EQ(system.state(), Appearance::light);
    }
}

// Unwrapping goes on until the plain value is reached, one layer down for the first case and two
// for the second. An invalid variant holds nothing and gives nullopt.
TEST(PortalSettings, UnwrapsOneOrTwoVariantLayers) {
    const QVariant inner(1u);
    const QVariant once = QVariant::fromValue(QDBusVariant(inner));
    const QVariant twice = QVariant::fromValue(QDBusVariant(once));
    EXPECT_EQ(PortalSettings::unwrap(once), inner);
    EXPECT_EQ(PortalSettings::unwrap(twice), inner);
    EXPECT_EQ(PortalSettings::unwrap(QVariant()), std::nullopt);
}

TEST(AppearanceState, ForcedWindowIgnoresTheSystemUntilUnforced) {
    test::uiHost();
    auto& system = SystemAppearance::instance();
    system.applyColorScheme(std::nullopt);
    QWindow window;
    auto* state = Appearance::forWindow(&window);
    EXPECT_EQ(state, Appearance::forWindow(&window));
    // The spy must count two changes: light to dark on force(), and dark to light on unforce().
    // The system changes in between do not reach the forced window.
    QSignalSpy changed(state, &AppearanceState::stateChanged);
    state->force(Appearance::dark);
    EXPECT_TRUE(state->dark());
    system.applyColorScheme(QVariant(1u));
    // Leaves the system light, so that unforce() has a visible difference to fall back to.
    system.applyColorScheme(QVariant(0u));
    EXPECT_EQ(state->state(), Appearance::dark);
    state->unforce();
    EXPECT_EQ(state->state(), Appearance::light);
    EXPECT_EQ(changed.count(), 2);
    system.applyColorScheme(QVariant(1u));
    EXPECT_EQ(state->state(), Appearance::dark);
    system.applyColorScheme(std::nullopt);
}

TEST(Appearance, AttachedFollowsTheWindowAndItsPalette) {
    auto window = test::loadWindow(R"(
        import QtQuick
        import QtQuick.Controls
        import Tessora.Platform
        Window {
            width: 100; height: 100
            property alias item: item
            property bool windowDark: Appearance.dark
            Item {
                id: item
                property bool dark: Appearance.dark
                property int state: Appearance.state
            }
        })");
    ASSERT_TRUE(window);
    auto* item = window->property("item").value<QQuickItem*>();
    EXPECT_FALSE(item->property("dark").toBool());
    // The QML bindings have already been evaluated as light, so forcing the state must notify
    // them, on the window itself as well as on the item inside.
    Appearance::forWindow(window.get())->force(Appearance::highContrastDark);
    EXPECT_TRUE(item->property("dark").toBool());
    EXPECT_TRUE(window->property("windowDark").toBool());
    EXPECT_EQ(item->property("state").toInt(), Appearance::highContrastDark);
    EXPECT_EQ(Appearance::stateFor(item), Appearance::highContrastDark);

    // the window's palette follows, with the accent as highlight
    auto* palette = window->property("palette").value<QObject*>();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->property("highlight").value<QColor>(), QColor(0x3584E4));
    EXPECT_EQ(palette->property("window").value<QColor>(), QColor(Qt::black));
    // The palette object fetched above is read again after this change, so the window colour has
    // to go from black to 0x242424 in that same object.
    Appearance::forWindow(window.get())->force(Appearance::dark);
    EXPECT_EQ(palette->property("window").value<QColor>(), QColor(0x242424));

    // into a light window: the item takes that window's state
    auto other = test::loadWindow("import QtQuick\nWindow { width: 50; height: 50 }");
    ASSERT_TRUE(other);
    // This moves the item visually and leaves its QObject ownership alone. The first window is
    // still forced dark, so light can only come from the new window.
    item->setParentItem(other->contentItem());
    EXPECT_FALSE(item->property("dark").toBool());
    EXPECT_EQ(test::qmlErrors(), "");
}

TEST(AppearanceState, UnknownPaletteIsLight) {
    test::uiHost();
    // No window is needed here: an unknown state must still give usable colours.
    const QPalette palette = AppearanceState::paletteFor(Appearance::unknown);
    EXPECT_EQ(palette.color(QPalette::Window), QColor(0xFAFAFA));
    EXPECT_EQ(palette.color(QPalette::Highlight), QColor(0x3584E4));
}

}  // namespace
}  // namespace tessora::platform
