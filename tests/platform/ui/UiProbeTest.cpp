// UiProbe over the probe's own test view: a fixture loads with its model and appearance, the
// probe's input reaches the view, and grabs, accessibility and the tree read it back.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include "support/ui/UiProbe.h"

namespace tessora::test {
namespace {

std::string textOf(const UiProbe& probe, const char* name) {
    QQuickItem* item = probe.find(QString::fromLatin1(name));
    return item != nullptr ? item->property("text").toString().toStdString() : "<none>";
}

TEST(UiProbeTest, LoadsTheFixturesModelAndTheClicksAndKeysReachTheView) {
    UiProbe probe = UiProbe::fromJson(
        R"({"view": "UiTestButtons", "model": {"button": {"text": "Weiter"}, "clicks": 4}})");
    ASSERT_TRUE(probe.loaded());
    EXPECT_EQ(textOf(probe, "testButton"), "Weiter");
    // The count starts from the fixture's 4, so the click below must give 5 and the key 6.
    EXPECT_EQ(textOf(probe, "clicksLabel"), "4 Klicks");
    probe.click(QStringLiteral("testButton"));
    EXPECT_EQ(textOf(probe, "clicksLabel"), "5 Klicks");
    // key() names no item, unlike click(). The count shows that Space acts on the button just as
    // the click did.
    probe.key(Qt::Key_Space);
    EXPECT_EQ(textOf(probe, "clicksLabel"), "6 Klicks");
}

TEST(UiProbeTest, TheFixturesActionsRunBeforeTheTestSeesTheView) {
    UiProbe probe = UiProbe::fromJson(
        R"({"view": "UiTestButtons", "actions": [{"click": "testButton"}, {"key": "Space"}]})");
    ASSERT_TRUE(probe.loaded());
    // The test sends no input itself: the 2 comes from the fixture's click and its Space key.
    EXPECT_EQ(textOf(probe, "clicksLabel"), "2 Klicks");
}

// One fixture and the window colour expected from it. The pointer is not owned; the cases below
// use string literals, which live as long as the program.
struct PixelCase {
    const char* fixture;
    QColor background;
};

// Empty on purpose: TEST_P needs a class that carries the parameter type, and GetParam() then
// returns the current case.
class UiProbePixelTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(UiProbePixelTest, TheGrabHasTheWindowsSizeAndItsAppearance) {
    UiProbe probe = UiProbe::fromJson(GetParam().fixture);
    ASSERT_TRUE(probe.loaded());
    const QImage image = probe.grab();
    EXPECT_EQ(image.size(), QSize(240, 96));
    // A point close to the top left corner, where the window's background is expected rather than
    // the button or label.
    EXPECT_EQ(probe.pixel(2, 2), GetParam().background);
    EXPECT_EQ(probe.pixel(2, 2).alpha(), 255);
}

// Runs the pixel test twice, once without "dark" and once with it, so both background colours are
// checked by the same code.
INSTANTIATE_TEST_SUITE_P(
    Probe, UiProbePixelTest,
    ::testing::Values(PixelCase{R"({"view": "UiTestButtons"})", QColor(0xFA, 0xFA, 0xFA)},
                      PixelCase{R"({"view": "UiTestButtons", "dark": true})", QColor(0x24, 0x24, 0x24)}));

TEST(UiProbeTest, TheButtonIsAnAccessibleButtonWithItsText) {
    UiProbe probe = UiProbe::fromJson(R"({"view": "UiTestButtons"})");
    ASSERT_TRUE(probe.loaded());
    QAccessibleInterface* button = probe.accessible(QStringLiteral("testButton"));
    // ASSERT, since the pointer is used right after.
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    // The fixture sets no text, so "Los" is what the view shows by default.
    EXPECT_EQ(button->text(QAccessible::Name).toStdString(), "Los");
}

TEST(UiProbeTest, TheTreeListsTheNamedItemsDepthFirst) {
    UiProbe probe = UiProbe::fromJson(R"({"view": "UiTestButtons"})");
    ASSERT_TRUE(probe.loaded());
    std::vector<std::string> names;
    for (const QJsonObject& item : probe.tree()) {
        // An item listed without an objectName would add an empty string here and fail the exact
        // comparison below, which checks order as well as content.
        names.push_back(item.value(QStringLiteral("objectName")).toString().toStdString());
    }
    // "label" is the Fusion button's own text item.
    EXPECT_EQ(names, (std::vector<std::string>{"uiTestButtons", "testButton", "label", "clicksLabel"}));
}

}  // namespace
}  // namespace tessora::test
