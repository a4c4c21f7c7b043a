/*
 * Looks up each role's size, weight and spacing in the brand tokens and assembles a QFont from
 * them. font() chooses family and size by one of three routes, then applies weight, spacing and
 * capitals in the same way for all of them.
 */
#include "NorvDesign/NorvTextRole.h"

#include <QLocale>

#include <cmath>

#include "NorvDesign/BrandTokens.h"
#include "NorvDesign/NorvFont.h"
#include "platform/ui/SystemStyle.h"

namespace tessora {

using platform::SystemStyle;

std::optional<double> NorvTextRole::fixedSize(Role role) {
    switch (role) {
    case Display: return BrandTokens::TextSize::t7;
    case H2: return BrandTokens::TextSize::t6;
    case H3: return BrandTokens::TextSize::t4;
    case Kicker: return BrandTokens::TextSize::t1;
    case Body:
    case Small: break;
    }
    return std::nullopt;
}

double NorvTextRole::size(Role role) {
    return fixedSize(role).value_or(BrandTokens::TextSize::t3);
}

double NorvTextRole::trackingEm(Role role) {
    switch (role) {
    case Display: return BrandTokens::Tracking::k1;
    case H2: return BrandTokens::Tracking::k2;
    case H3: return BrandTokens::Tracking::k3;
    case Kicker: return BrandTokens::Tracking::k4;
    case Body:
    case Small: break;
    }
    // Body and small get no extra spacing, so their nominal size does not affect tracking().
    return 0;
}

int NorvTextRole::weight(Role role, bool dark) {
    const auto& weights = dark ? BrandTokens::WeightRoles::dark : BrandTokens::WeightRoles::light;
    switch (role) {
    case Display: return int(weights.display);
    case H2: return int(weights.h2);
    case H3: return int(weights.h3);
    case Body: return int(weights.body);
    case Small: return int(weights.small);
    case Kicker: return int(weights.kicker);
    }
    return int(weights.body);
}

QFont NorvTextRole::font(Role role, bool dark, bool brand, const SystemStyle& style) {
    // The qualified call is needed because the new local `weight` already hides the method of that
    // name.
    const NorvFont::Weight weight = NorvFont::weight(NorvTextRole::weight(role, dark));
    const bool useBrand = brand || NorvFont::brandByDefault();
    QFont font;
    if (useBrand) {
        // body and small keep their brand sizes, 17 and 13
        const double pixels = role == Small ? BrandTokens::TextSize::t2 : size(role);
        // the system family stands in when the faces are not registered
        font.setFamilies({QLatin1String(BrandTokens::fontFamily), style.family()});
        // Picks the face within the family: weight 600 maps to semibold and so to "SemiBold".
        font.setStyleName(NorvFont::styleName(weight));
        font.setPixelSize(int(std::lround(pixels)));
    } else if (role == Body || role == Small) {
        // The platform style supplies the base font; its weight and letter spacing are overwritten
        // below.
        font = style.font(role == Body ? SystemStyle::TextStyle::body
                                       : SystemStyle::TextStyle::footnote);
    } else {
        // Only display, H2, H3 and kicker get here, and each has a fixed size, so the dereference
        // holds. A new role without one needs its own branch above.
        font.setFamilies({style.family()});
        // a pixel size is whole: 38.4, 29.6 and 19.2 draw at 38, 30 and 19
        font.setPixelSize(int(std::lround(*fixedSize(role))));
    }
    font.setWeight(NorvFont::qtWeight(weight));
    // Spacing comes from the unrounded size: a 38.4 role is spaced for 38.4 though drawn at 38.
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking(role));
    if (upperCase(role)) font.setCapitalization(QFont::AllUppercase);
    return font;
}

QString NorvTextRole::displayText(Role role, const QString& text) {
    // QLocale() applies the default locale's case rules, which QString::toUpper() ignores.
    return upperCase(role) ? QLocale().toUpper(text) : text;
}

}  // namespace tessora
