#pragma once
// The raw brand tables the kit's tokens are made of: a palette of 41 colours (0x00RRGGBB), the
// light and dark sets of 16 semantic colours and of six text weights, the scales of spacing,
// radius, duration, text size and tracking, and the brand family. Constants only, usable from
// any thread; views read them through NorvColors, NorvSpacing, NorvRadius, NorvDuration and
// NorvTextRole.

#include <cstdint>

namespace tessora::BrandTokens {

namespace Palette {
inline constexpr std::uint32_t green1 = 0xEAF5EA;
inline constexpr std::uint32_t green2 = 0xCFE9CF;
inline constexpr std::uint32_t green3 = 0xA3D5A3;
inline constexpr std::uint32_t green4 = 0x66AD66;
inline constexpr std::uint32_t green5 = 0x4C9A4F;
inline constexpr std::uint32_t green6 = 0x388D3C;
inline constexpr std::uint32_t green7 = 0x2F7D33;
inline constexpr std::uint32_t green8 = 0x256A29;
inline constexpr std::uint32_t green9 = 0x1D5620;
inline constexpr std::uint32_t green10 = 0x133B16;
inline constexpr std::uint32_t greenBright1 = 0x6ED36E;
inline constexpr std::uint32_t greenBright2 = 0x57BD59;
inline constexpr std::uint32_t amber1 = 0xF7E6BF;
inline constexpr std::uint32_t amber2 = 0xF2D69A;
inline constexpr std::uint32_t amber3 = 0xF2C46B;
inline constexpr std::uint32_t amber4 = 0xDFA94B;
inline constexpr std::uint32_t amber5 = 0xC98F2F;
inline constexpr std::uint32_t amber6 = 0x9C6F1A;
inline constexpr std::uint32_t white = 0xFFFFFF;
inline constexpr std::uint32_t neutral1 = 0xEEF1EC;
inline constexpr std::uint32_t neutral2 = 0xF4F7F1;
inline constexpr std::uint32_t neutral3 = 0xDBE2D7;
inline constexpr std::uint32_t neutral4 = 0xC4CFBE;
inline constexpr std::uint32_t neutral5 = 0x8FA193;
inline constexpr std::uint32_t neutral6 = 0x6B7D6F;
inline constexpr std::uint32_t neutral7 = 0x4B5A50;
inline constexpr std::uint32_t neutral8 = 0x33403A;
inline constexpr std::uint32_t neutral9 = 0x1D2B22;
inline constexpr std::uint32_t neutral10 = 0x16211A;
inline constexpr std::uint32_t neutral11 = 0x111A14;
inline constexpr std::uint32_t neutral12 = 0x0D130F;
inline constexpr std::uint32_t neutral13 = 0x080C0A;
inline constexpr std::uint32_t textOnDark = 0xE8F1E9;
inline constexpr std::uint32_t faintOnDark = 0x6F8375;
inline constexpr std::uint32_t success = 0x2E9E5B;
inline constexpr std::uint32_t successOnDark = 0x5FD08A;
inline constexpr std::uint32_t warning = 0xE0872E;
inline constexpr std::uint32_t warningOnDark = 0xF2A24D;
inline constexpr std::uint32_t danger = 0xC0392B;
inline constexpr std::uint32_t dangerOnDark = 0xFF7A6B;
inline constexpr std::uint32_t lime = 0xC9F7A5;
}  // namespace Palette

struct SemanticColors {
    std::uint32_t surfaceBg;
    std::uint32_t surfacePanel;
    std::uint32_t surfaceElev;
    std::uint32_t border;
    std::uint32_t borderStrong;
    std::uint32_t text;
    std::uint32_t textMuted;
    std::uint32_t textFaint;
    std::uint32_t brand;
    std::uint32_t brandStrong;
    std::uint32_t onBrand;
    std::uint32_t accent;
    std::uint32_t focus;
    std::uint32_t cSuccess;
    std::uint32_t cWarning;
    std::uint32_t cDanger;

    static const SemanticColors light;
    static const SemanticColors dark;

    friend constexpr bool operator==(const SemanticColors&, const SemanticColors&) = default;
};

inline constexpr SemanticColors SemanticColors::light{
    .surfaceBg = Palette::neutral1,
    .surfacePanel = Palette::white,
    .surfaceElev = Palette::neutral2,
    .border = Palette::neutral3,
    .borderStrong = Palette::neutral4,
    .text = Palette::neutral12,
    .textMuted = Palette::neutral7,
    .textFaint = Palette::neutral6,
    .brand = Palette::green8,
    .brandStrong = Palette::green9,
    .onBrand = Palette::white,
    .accent = Palette::amber6,
    .focus = Palette::green8,
    .cSuccess = Palette::success,
    .cWarning = Palette::warning,
    .cDanger = Palette::danger,
};

// The dark onBrand and focus are no palette entries.
inline constexpr SemanticColors SemanticColors::dark{
    .surfaceBg = Palette::neutral13,
    .surfacePanel = Palette::neutral11,
    .surfaceElev = Palette::neutral10,
    .border = Palette::neutral9,
    .borderStrong = Palette::neutral8,
    .text = Palette::textOnDark,
    .textMuted = Palette::neutral5,
    .textFaint = Palette::faintOnDark,
    .brand = Palette::greenBright1,
    .brandStrong = Palette::greenBright2,
    .onBrand = 0x06140A,
    .accent = Palette::amber3,
    .focus = 0x8FE98F,
    .cSuccess = Palette::successOnDark,
    .cWarning = Palette::warningOnDark,
    .cDanger = Palette::dangerOnDark,
};

// Font weights on the 100…900 scale, one per text role; the dark set is one step heavier for the
// two largest roles, which read thinner light on dark.
struct WeightRoles {
    std::int64_t display;
    std::int64_t h2;
    std::int64_t h3;
    std::int64_t body;
    std::int64_t small;
    std::int64_t kicker;

    static const WeightRoles light;
    static const WeightRoles dark;

    friend constexpr bool operator==(const WeightRoles&, const WeightRoles&) = default;
};

inline constexpr WeightRoles WeightRoles::light{
    .display = 200, .h2 = 300, .h3 = 700, .body = 400, .small = 400, .kicker = 700};
inline constexpr WeightRoles WeightRoles::dark{
    .display = 300, .h2 = 400, .h3 = 700, .body = 400, .small = 400, .kicker = 700};

// Points (logical pixels).
namespace Spacing {
inline constexpr double s1 = 4;
inline constexpr double s2 = 8;
inline constexpr double s3 = 12;
inline constexpr double s4 = 16;
inline constexpr double s5 = 24;
inline constexpr double s6 = 32;
inline constexpr double s7 = 48;
inline constexpr double s8 = 64;
inline constexpr double s9 = 96;
}  // namespace Spacing

// Points.
namespace Radius {
inline constexpr double r1 = 8;
inline constexpr double r2 = 14;
inline constexpr double r3 = 22;
inline constexpr double r4 = 999;
}  // namespace Radius

// Seconds.
namespace Duration {
inline constexpr double d1 = 0.12;
inline constexpr double d2 = 0.18;
inline constexpr double d3 = 0.32;
}  // namespace Duration

// Points.
namespace TextSize {
inline constexpr double t1 = 12;
inline constexpr double t2 = 13;
inline constexpr double t3 = 17;
inline constexpr double t4 = 19.2;
inline constexpr double t5 = 22.4;
inline constexpr double t6 = 29.6;
inline constexpr double t7 = 38.4;
inline constexpr double t8 = 52;
}  // namespace TextSize

// Em, a fraction of the font size.
namespace Tracking {
inline constexpr double k1 = -0.03;
inline constexpr double k2 = -0.02;
inline constexpr double k3 = -0.01;
inline constexpr double k4 = 0.14;
}  // namespace Tracking

inline constexpr const char* fontFamily = "Poppins";

}  // namespace tessora::BrandTokens
