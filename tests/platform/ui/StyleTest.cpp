// The platform's text styles, colours and control sizes.

#include <QFontInfo>

#include <gtest/gtest.h>

#include "UiTestHost.h"
#include "platform/ui/ControlSize.h"
#include "platform/ui/SystemStyle.h"

namespace tessora::platform {
namespace {

// Holds the platform's fonts, colours and control sizes to fixed tables. The parameterised tests
// look entries up by name, as QML does, while others use the enum overloads, so both ways of
// asking are covered. Tests that build fonts call uiHost() first, since the application and its
// bundled fonts have to exist by then. The last test reads the same values through QML.
struct StyleCase {
    const char* name;
    int pixelSize;
    int weight;
};

class TextStyles : public ::testing::TestWithParam<StyleCase> {};

// QFont::family() only repeats the family that was asked for, while QFontInfo tells which one was
// really matched. Without the second check a missing font would go unnoticed behind its
// substitute.
TEST_P(TextStyles, HavePixelSizeAndWeight) {
    test::uiHost();
    SystemStyle style(QStringLiteral("Lato"));
    const QFont font = style.font(QString::fromLatin1(GetParam().name));
    EXPECT_EQ(font.pixelSize(), GetParam().pixelSize);
    EXPECT_EQ(font.weight(), GetParam().weight);
    EXPECT_EQ(font.family(), QStringLiteral("Lato"));
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Lato"));  // loaded by path
}

// Weights are on QFont's scale, where 400 is normal and 600 is demi-bold. Headline and body share
// 13 pixels and differ in weight alone.
INSTANTIATE_TEST_SUITE_P(Table, TextStyles,
                         ::testing::Values(StyleCase{"headline", 13, 600}, StyleCase{"body", 13, 400},
                                           StyleCase{"callout", 12, 400},
                                           StyleCase{"subheadline", 11, 400},
                                           StyleCase{"footnote", 10, 400},
                                           StyleCase{"caption", 10, 400},
                                           StyleCase{"caption2", 10, 400},
                                           StyleCase{"title3", 15, 400}),
                         [](const auto& info) { return std::string(info.param.name); });

// Colours are written as 0xAARRGGBB, once for the light and once for the dark scheme.
struct ColourCase {
    const char* name;
    QRgb light;
    QRgb dark;
};

class Colours : public ::testing::TestWithParam<ColourCase> {};

// QColor::fromRgb() ignores the alpha byte and yields an opaque colour, so these names must
// resolve to opaque colours as well.
TEST_P(Colours, HaveLightAndDarkValues) {
    test::uiHost();
    SystemStyle style(QStringLiteral("Lato"));
    const QString name = QString::fromLatin1(GetParam().name);
    EXPECT_EQ(style.color(name, false), QColor::fromRgb(GetParam().light)) << GetParam().name;
    EXPECT_EQ(style.color(name, true), QColor::fromRgb(GetParam().dark)) << GetParam().name;
}

// Accent and yellow are the same in both schemes; the other rows have a value of their own for
// dark.
INSTANTIATE_TEST_SUITE_P(
    Table, Colours,
    ::testing::Values(ColourCase{"primary", 0xFF1F1F1F, 0xFFF5F5F5},
                      ColourCase{"windowBackground", 0xFFFAFAFA, 0xFF242424},
                      ColourCase{"accent", 0xFF3584E4, 0xFF3584E4},
                      ColourCase{"green", 0xFF26A269, 0xFF33D17A},
                      ColourCase{"orange", 0xFFE66100, 0xFFFFA348},
                      ColourCase{"red", 0xFFE01B24, 0xFFF66151},
                      ColourCase{"yellow", 0xFFF6D32D, 0xFFF6D32D}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemStyle, SecondaryIsPrimaryAt55Percent) {
    for (const bool dark : {false, true}) {
        const QColor primary = SystemStyle::color(SystemStyle::Colour::primary, dark);
        const QColor secondary = SystemStyle::color(SystemStyle::Colour::secondary, dark);
        // rgb() leaves the alpha out, so this compares the three channels and the next line the
        // transparency.
        EXPECT_EQ(secondary.rgb(), primary.rgb());
        // The tolerance allows for alpha kept in eight bits: 0.55 of 255 is 140.25, and 140 / 255
        // is about 0.549.
        EXPECT_NEAR(secondary.alphaF(), 0.55, 0.005);
    }
}

// The two names are not in the tables. An unknown name still gives a usable font or colour, and
// the scheme is kept: asking for dark returns the dark primary.
TEST(SystemStyle, UnknownNamesFallBackToBodyAndPrimary) {
    test::uiHost();
    SystemStyle style(QStringLiteral("Lato"));
    EXPECT_EQ(style.font(QStringLiteral("titel")), style.font(SystemStyle::TextStyle::body));
    EXPECT_EQ(style.color(QStringLiteral("rot"), true),
              SystemStyle::color(SystemStyle::Colour::primary, true));
}

TEST(SystemStyle, DigitsAreLatoAndMonospaceIsDejaVu) {
    test::uiHost();
    // The style gets another family on purpose; with Lato here the digits would be Lato even if
    // they simply followed the style's own family.
    SystemStyle style(QStringLiteral("DejaVu Sans"));
    const QFont digits = style.digitsFont(QStringLiteral("callout"));
    EXPECT_EQ(digits.family(), QStringLiteral("Lato"));
    EXPECT_EQ(digits.pixelSize(), 12);
    EXPECT_EQ(style.monoFamily(), QStringLiteral("DejaVu Sans Mono"));
    // tabular digits: every digit has one advance
    const QFontMetricsF metrics(digits);
    // Each digit is measured against 0. Equal widths keep a running time or counter from shifting
    // sideways as its digits change.
    for (char digit = '1'; digit <= '9'; ++digit) {
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QChar(digit)), metrics.horizontalAdvance(u'0'));
    }
}

TEST(SystemStyle, EmptyFamilyTakesTheDesktops) {
    test::uiHost();
    // Built without a family, the style has to ask the desktop. The second check guards against
    // both sides being equal only because both are empty.
    SystemStyle style;
    EXPECT_EQ(style.family(), SystemStyle::desktopFamily());
    EXPECT_FALSE(style.family().isEmpty());
}

// From Regular to Small to Mini the height falls by 4 each time, 24, 20, 16, while the text goes
// 13, 11, 9.
TEST(ControlSize, MetricsPerSize) {
    EXPECT_EQ(ControlSize::metrics(ControlSize::Regular).textSize, 13);
    EXPECT_EQ(ControlSize::metrics(ControlSize::Regular).height, 24);
    EXPECT_EQ(ControlSize::metrics(ControlSize::Small).textSize, 11);
    EXPECT_EQ(ControlSize::metrics(ControlSize::Small).height, 20);
    EXPECT_EQ(ControlSize::metrics(ControlSize::Mini).textSize, 9);
    EXPECT_EQ(ControlSize::metrics(ControlSize::Mini).height, 16);
}

// ControlSize is attached to the item: setting size to Small there changes the height and textSize
// read back through the same attached object, 20 and 11. The alias on the window makes the inner
// item reachable from C++.
TEST(ControlSize, AttachedInQml) {
    auto window = test::loadWindow(R"(
        import QtQuick
        import Tessora.Platform
        Window {
            width: 100; height: 100
            property alias small: small
            Item {
                id: small
                ControlSize.size: ControlSize.Small
                height: ControlSize.height
                property int textSize: ControlSize.textSize
            }
            property int fontPixels: SystemStyle.font("headline").pixelSize
        })");
    ASSERT_TRUE(window);
    auto* small = window->property("small").value<QQuickItem*>();
    EXPECT_EQ(small->height(), 20);
    EXPECT_EQ(small->property("textSize").toInt(), 11);
    // SystemStyle.font() called from QML takes the style by name and must agree with the headline
    // row of the table.
    EXPECT_EQ(window->property("fontPixels").toInt(), 13);
    EXPECT_EQ(test::qmlErrors(), "");
}

}  // namespace
}  // namespace tessora::platform
