/*
 * Checks the text roles in two stages: first the numbers of a role, that is size, tracking and
 * weight, then the QFont built from them. The font tests go on to ask Qt which face it really
 * resolves, so they start the UI host first. A SystemStyle built with Lato stands for the
 * platform, which makes the expected family the same in all of them. The brand flag, or the
 * process-wide default in NorvFont, decides between Poppins and that platform family.
 */
#include <gtest/gtest.h>

#include <QFontInfo>

#include "NorvDesign/NorvFont.h"
#include "NorvDesign/NorvTextRole.h"
#include "platform/ui/SystemStyle.h"
#include "support/ui/UiProbe.h"

namespace tessora {
namespace {

using Role = NorvTextRole::Role;

struct RoleCase {
    const char* name;
    Role role;
    // Empty for body and small, which have no size of their own; size() then still answers, with
    // 17 for both.
    std::optional<double> fixedSize;
    double size;
    double trackingEm;
    // In pixels, the product of size and trackingEm: for display 38.4 * -0.03 = -1.152, for kicker
    // 12 * 0.14 = 1.68.
    double tracking;
    int lightWeight;
    int darkWeight;
};

const RoleCase roleCases[] = {
    {"display", NorvTextRole::Display, 38.4, 38.4, -0.03, -1.152, 200, 300},
    {"h2", NorvTextRole::H2, 29.6, 29.6, -0.02, -0.592, 300, 400},
    {"h3", NorvTextRole::H3, 19.2, 19.2, -0.01, -0.192, 700, 700},
    {"body", NorvTextRole::Body, std::nullopt, 17, 0, 0, 400, 400},
    {"small", NorvTextRole::Small, std::nullopt, 17, 0, 0, 400, 400},
    {"kicker", NorvTextRole::Kicker, 12, 12, 0.14, 1.68, 700, 700},
};

class TextRoleTest : public testing::TestWithParam<RoleCase> {};

TEST_P(TextRoleTest, SizeTrackingAndWeights) {
    const RoleCase& c = GetParam();
    EXPECT_EQ(NorvTextRole::fixedSize(c.role), c.fixedSize);
    EXPECT_DOUBLE_EQ(NorvTextRole::size(c.role), c.size);
    EXPECT_DOUBLE_EQ(NorvTextRole::trackingEm(c.role), c.trackingEm);
    // A tolerance is needed here because the product of two decimal fractions need not hit the
    // literal's exact double.
    EXPECT_NEAR(NorvTextRole::tracking(c.role), c.tracking, 1e-9);
    // The second argument is the dark flag. Only display and h2 change with it, each by 100.
    EXPECT_EQ(NorvTextRole::weight(c.role, false), c.lightWeight);
    EXPECT_EQ(NorvTextRole::weight(c.role, true), c.darkWeight);
}

INSTANTIATE_TEST_SUITE_P(AllRoles, TextRoleTest, testing::ValuesIn(roleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The order is part of the check, since arrays compare element by element.
TEST(TextRoleTest, TheRolesComeInTheirOrder) {
    EXPECT_EQ(NorvTextRole::allRoles,
              (std::array{NorvTextRole::Display, NorvTextRole::H2, NorvTextRole::H3,
                          NorvTextRole::Body, NorvTextRole::Small, NorvTextRole::Kicker}));
}

// The face that is drawn, as the font database resolves it: the brand role's Poppins face by
// style name, else the Lato face of the role's weight.
struct FaceCase {
    const char* name;
    Role role;
    bool dark;
    bool brand;
    const char* family;
    const char* styleName;
    // Whole pixels, rounded from the role's size: 38.4 gives 38, 29.6 gives 30 and 19.2 gives 19.
    int pixelSize;
};

// Six roles, two schemes and brand on or off make 24 rows. The brand flag changes more than the
// family: body is 17 px with it and 13 without, small 13 and 10, while the roles with a fixed size
// keep it. The weight shows in the style name, so display at 200 is Lato Thin in light and at 300
// Lato Light in dark.
const FaceCase faceCases[] = {
    {"displayLightBrand", NorvTextRole::Display, false, true, "Poppins", "ExtraLight", 38},
    {"displayDarkBrand", NorvTextRole::Display, true, true, "Poppins", "Light", 38},
    {"h2LightBrand", NorvTextRole::H2, false, true, "Poppins", "Light", 30},
    {"h2DarkBrand", NorvTextRole::H2, true, true, "Poppins", "Regular", 30},
    {"h3LightBrand", NorvTextRole::H3, false, true, "Poppins", "Bold", 19},
    {"h3DarkBrand", NorvTextRole::H3, true, true, "Poppins", "Bold", 19},
    {"bodyLightBrand", NorvTextRole::Body, false, true, "Poppins", "Regular", 17},
    {"bodyDarkBrand", NorvTextRole::Body, true, true, "Poppins", "Regular", 17},
    {"smallLightBrand", NorvTextRole::Small, false, true, "Poppins", "Regular", 13},
    {"smallDarkBrand", NorvTextRole::Small, true, true, "Poppins", "Regular", 13},
    {"kickerLightBrand", NorvTextRole::Kicker, false, true, "Poppins", "Bold", 12},
    {"kickerDarkBrand", NorvTextRole::Kicker, true, true, "Poppins", "Bold", 12},
    {"displayLight", NorvTextRole::Display, false, false, "Lato", "Thin", 38},
    {"displayDark", NorvTextRole::Display, true, false, "Lato", "Light", 38},
    {"h2Light", NorvTextRole::H2, false, false, "Lato", "Light", 30},
    {"h2Dark", NorvTextRole::H2, true, false, "Lato", "Regular", 30},
    {"h3Light", NorvTextRole::H3, false, false, "Lato", "Bold", 19},
    {"h3Dark", NorvTextRole::H3, true, false, "Lato", "Bold", 19},
    {"bodyLight", NorvTextRole::Body, false, false, "Lato", "Regular", 13},
    {"bodyDark", NorvTextRole::Body, true, false, "Lato", "Regular", 13},
    {"smallLight", NorvTextRole::Small, false, false, "Lato", "Regular", 10},
    {"smallDark", NorvTextRole::Small, true, false, "Lato", "Regular", 10},
    {"kickerLight", NorvTextRole::Kicker, false, false, "Lato", "Bold", 12},
    {"kickerDark", NorvTextRole::Kicker, true, false, "Lato", "Bold", 12},
};

class RoleFaceTest : public testing::TestWithParam<FaceCase> {
protected:
    void SetUp() override { test::UiProbe::host(); }
};

TEST_P(RoleFaceTest, ResolvesToTheRolesFace) {
    const FaceCase& c = GetParam();
    const platform::SystemStyle style(QStringLiteral("Lato"));
    const QFont font = NorvTextRole::font(c.role, c.dark, c.brand, style);
    EXPECT_EQ(font.pixelSize(), c.pixelSize);
    // QFont only holds the request; QFontInfo reports the font Qt matched to it. A face that was
    // not registered would therefore show up here, but not in the pixel size above.
    const QFontInfo info(font);
    EXPECT_EQ(info.family(), QLatin1String(c.family));
    EXPECT_EQ(info.styleName(), QLatin1String(c.styleName));
}

INSTANTIATE_TEST_SUITE_P(RolesSchemesAndBrand, RoleFaceTest, testing::ValuesIn(faceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextRoleFontTest, TheKickerIsUpperCaseBoldAndTracked) {
    test::UiProbe::host();
    const platform::SystemStyle style(QStringLiteral("Lato"));
    const QFont font = NorvTextRole::font(NorvTextRole::Kicker, false, false, style);
    // Upper case is set on the font and also produced by displayText below, which changes the
    // string itself and does so for the kicker but not for h3.
    EXPECT_EQ(font.capitalization(), QFont::AllUppercase);
    EXPECT_EQ(font.weight(), QFont::Bold);
    EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
    // QFont keeps letter spacing in 1/64 px
    EXPECT_NEAR(font.letterSpacing(), 1.68, 1.0 / 64);
    // The umlaut shows that the conversion goes beyond ASCII letters.
    EXPECT_EQ(NorvTextRole::displayText(NorvTextRole::Kicker, QStringLiteral("Knöpfe")),
              QStringLiteral("KNÖPFE"));
    EXPECT_EQ(NorvTextRole::displayText(NorvTextRole::H3, QStringLiteral("Knöpfe")),
              QStringLiteral("Knöpfe"));
}

// Family and pixel size are compared with the platform's own body font instead of literals, so
// they have to follow the platform style.
TEST(TextRoleFontTest, BodyWithBrandOffIsThePlatformBodyStyleUntracked) {
    test::UiProbe::host();
    const platform::SystemStyle style(QStringLiteral("Lato"));
    const QFont font = NorvTextRole::font(NorvTextRole::Body, false, false, style);
    const QFont platformBody = style.font(platform::SystemStyle::TextStyle::body);
    EXPECT_EQ(font.families(), platformBody.families());
    EXPECT_EQ(font.pixelSize(), platformBody.pixelSize());
    EXPECT_EQ(font.weight(), QFont::Normal);
    EXPECT_EQ(font.letterSpacing(), 0);
}

// Brand text keeps the platform family behind Poppins, for a process without the faces.
TEST(TextRoleFontTest, BrandFontsFallBackToThePlatformFamily) {
    test::UiProbe::host();
    const platform::SystemStyle style(QStringLiteral("Lato"));
    const QFont font = NorvTextRole::font(NorvTextRole::H3, false, true, style);
    // The order matters: Qt tries the families from first to last, so Lato is used only where
    // Poppins is not available.
    EXPECT_EQ(font.families(), (QStringList{QStringLiteral("Poppins"), QStringLiteral("Lato")}));
}

TEST(TextRoleFontTest, BrandByDefaultTurnsEveryRoleToTheBrandFaces) {
    test::UiProbe::host();
    const platform::SystemStyle style(QStringLiteral("Lato"));
    // The default is shared by the whole process. It is set back right after the font is built and
    // before the checks, so the other tests find it off.
    NorvFont::setBrandByDefault(true);
    const QFont font = NorvTextRole::font(NorvTextRole::Body, false, false, style);
    NorvFont::setBrandByDefault(false);
    // The call passed brand as false, so Poppins can only come from the default. The size follows
    // as well: 17 as in the bodyLightBrand row, not the platform's 13.
    EXPECT_EQ(font.families().value(0), QStringLiteral("Poppins"));
    EXPECT_EQ(font.pixelSize(), 17);
}

}  // namespace
}  // namespace tessora
