/*
 * Checks colour, light and sharpening filters on small synthetic BGRA pictures. The filters work
 * in place, so results are compared with hand-computed values or with a clone taken beforehand.
 * Later tests build on the single filters: fused passes must give the same bytes as the steps run
 * in turn, ImageAdjustments must reach the right filter, and cropping with a filter must match
 * filtering the whole frame. Most tolerances are byte levels, n / 255, because results are rounded
 * to 8 bits.
 */
#include "NorvKamera/camera/ImageFilters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "CameraFraming/FrameCropper.h"
#include "CameraFraming/TestPictures.h"
#include "NorvKamera/camera/ImageAdjustmentsFilter.h"
#include "NorvKamera/camera/LightController.h"

namespace tessora {
namespace {

// A flat BGRA picture of one colour given as 0…1 values in R, G, B order.
Image flat(double r, double g, double b, cv::Size size = {16, 8}) {
    // Rounds to the nearest byte: 0.5 becomes 127.5, then 128, and reads back as 0.502. The
    // tolerances below have to cover this input error too.
    const auto byte = [](double v) { return std::round(v * 255); };
    return Image{cv::Mat(size, CV_8UC4, cv::Scalar(byte(b), byte(g), byte(r), 255)), {0, 0}, size};
}

// R, G, B of pixel (x, y) as 0…1.
cv::Vec3d rgbAt(const Image& image, int x = 0, int y = 0) {
    const cv::Vec4b p = image.pixels.at<cv::Vec4b>(y, x);
    return cv::Vec3d(p[2], p[1], p[0]) / 255.0;
}

double lumaOf(cv::Vec3d rgb) { return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]; }

TEST(ImageFiltersTest, ExposesInLinearLight) {
    // 0.5 is 0.214 in linear light; doubled it is 0.428, which encodes to 0.686. Doubling the
    // encoded value would have given 1.
    EXPECT_NEAR(srgbFromLinear(linearFromSrgb(0.5) * 2), 0.686, 0.001);
    // Both pieces of the transfer function invert each other; where they meet, the standard's
    // rounded constants leave a few 1e-8.
    for (const double v : {0.0, 0.01, 0.04045, 0.2, 0.5, 0.9, 1.0})
        EXPECT_NEAR(srgbFromLinear(linearFromSrgb(v)), v, 1e-6) << v;

    struct Case {
        double ev;
        double grey;
        double expected;
    };
    // Each EV doubles or halves the linear value: −1 turns 0.214 into 0.107, encoded 0.361. For
    // 0.9, the linear 0.787 times 4 is far above 1 and must end at white.
    const Case cases[] = {
        {1, 0.5, 0.686},
        {-1, 0.5, 0.361},
        {2, 0.9, 1},  // clamped, not wrapped
        {3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ev << " EV on " << c.grey);
        Image image = flat(c.grey, c.grey, c.grey);
        ChannelCurve(c.ev).apply(image.pixels);
        const cv::Vec3d rgb = rgbAt(image);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(rgb[channel], c.expected, 1.5 / 255);
        // Alpha must stay out of the curve. The −1 EV case is the telling one, as brightening
        // would clamp 255 to 255 anyway.
        EXPECT_EQ(image.pixels.at<cv::Vec4b>(0, 0)[3], 255);
    }
}

TEST(ImageFiltersTest, WarmthAndTintMoveGreyAlongTheirAxes) {
    EXPECT_TRUE(cv::norm(whiteBalanceGains(neutralKelvin, 0) - cv::Vec3d(1, 1, 1)) < 1e-9);
    struct Case {
        const char* name;
        double kelvin;
        double tint;
        int sign;  // of red over blue: + warmer, − cooler; 0 green is what moves
    };
    const Case cases[] = {
        {"a lower target warms", 5000, 0, +1},
        {"a higher target cools", 9000, 0, -1},
        {"positive tint lowers green", neutralKelvin, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Vec3d gains = whiteBalanceGains(c.kelvin, c.tint);
        // White keeps its luma.
        EXPECT_NEAR(lumaOf(gains), 1, 1e-9);
        Image grey = flat(0.5, 0.5, 0.5);
        ChannelCurve(0, gains).apply(grey.pixels);
        const cv::Vec3d rgb = rgbAt(grey);
        if (c.sign > 0) {
            EXPECT_GT(rgb[0] / rgb[2], 1.1);
        } else if (c.sign < 0) {
            EXPECT_LT(rgb[0] / rgb[2], 0.95);
        } else {
            // In bytes the bound is 124.5, so green, which starts at 128, must fall by at least
            // four levels.
            EXPECT_LT(rgb[1], 0.5 - 3 / 255.0);
            EXPECT_GT(rgb[0], rgb[1]);
            EXPECT_GT(rgb[2], rgb[1]);
        }
    }
    EXPECT_GT(whiteBalanceGains(neutralKelvin, -40)[1], 1);
}

TEST(ImageFiltersTest, SaturatesAroundLumaThenContrastsAroundTheMiddle) {
    struct Case {
        const char* name;
        cv::Vec3d rgb;
        double saturation;
        double contrast;
        cv::Vec3d expected;
    };
    const double y = lumaOf({0.8, 0.4, 0.2});
    // Saturation s maps a channel v to luma + s · (v − luma), contrast c maps it to 0.5 + c · (v −
    // 0.5). With s = 2, {0.6, 0.5, 0.4} has luma 0.514 and its red becomes 0.686. With c = 3, 0.9
    // would reach 1.7 and 0.1 would reach −0.7, so they end at 1 and 0.
    const Case cases[] = {
        {"neutral", {0.8, 0.4, 0.2}, 1, 1, {0.8, 0.4, 0.2}},
        {"no saturation leaves the luma", {0.8, 0.4, 0.2}, 0, 1, {y, y, y}},
        {"double saturation doubles the distance", {0.6, 0.5, 0.4}, 2, 1,
         {2 * 0.6 - lumaOf({0.6, 0.5, 0.4}), 2 * 0.5 - lumaOf({0.6, 0.5, 0.4}),
          2 * 0.4 - lumaOf({0.6, 0.5, 0.4})}},
        {"contrast spreads from the middle and clamps", {0.75, 0.5, 0.25}, 1, 1.5,
         {0.875, 0.5, 0.125}},
        {"saturation comes first", {0.8, 0.4, 0.2}, 0, 0.5,
         {0.25 + y / 2, 0.25 + y / 2, 0.25 + y / 2}},
        {"high contrast clamps", {0.9, 0.5, 0.1}, 1, 3, {1, 0.5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = flat(c.rgb[0], c.rgb[1], c.rgb[2]);
        adjustSaturationContrast(image.pixels, c.saturation, c.contrast);
        const cv::Vec3d rgb = rgbAt(image);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(rgb[channel], c.expected[channel], 2.0 / 255) << channel;
        EXPECT_EQ(image.pixels.at<cv::Vec4b>(0, 0)[3], 255);
    }
}

TEST(ImageFiltersTest, LiftsShadowsAndPullsHighlightsKeepingBlackAndWhite) {
    // The shadow lift follows v · (1 − v)², which peaks at v = 1/3 with 4/27. The factor 27/16
    // turns that peak into exactly 1/4.
    const double k = 27.0 / 16;
    struct Case {
        const char* name;
        double grey;
        double shadow;
        double highlight;
        double expected;
    };
    // The amounts run opposite ways: shadow 0 and highlight 1 are neutral, shadow 1 and highlight
    // 0 act fully. Half shadow on 0.2 adds 0.5 · 1.6875 · 0.2 · 0.64 = 0.108, giving 0.308.
    const Case cases[] = {
        {"no amounts change nothing", 0.3, 0, 1, 0.3},
        {"no amounts change nothing, bright", 0.85, 0, 1, 0.85},
        {"full shadow lifts a third by a quarter", 1 / 3.0, 1, 1, 1 / 3.0 + 0.25},
        {"half shadow", 0.2, 0.5, 1, 0.2 + 0.5 * k * 0.2 * 0.8 * 0.8},
        {"no highlight pulls two thirds down by a quarter", 2 / 3.0, 0, 0, 2 / 3.0 - 0.25},
        {"black stays", 0, 1, 0, 0},
        {"white stays", 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = flat(c.grey, c.grey, c.grey);
        adjustHighlightsShadows(image.pixels, c.shadow, c.highlight);
        const cv::Vec3d rgb = rgbAt(image);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(rgb[channel], c.expected, 1.5 / 255);
    }
    // A colour keeps its hue: every channel is scaled alike.
    Image brown = flat(0.4, 0.2, 0.1);
    adjustHighlightsShadows(brown.pixels, 1, 1);
    const cv::Vec3d rgb = rgbAt(brown);
    EXPECT_GT(rgb[0], 0.6);
    EXPECT_NEAR(rgb[0] / rgb[1], 2, 0.05);
}

TEST(ImageFiltersTest, SharpensEdgesAndLeavesFlatFields) {
    Image field = flat(0.4, 0.5, 0.6, {32, 32});
    // Plain cv::Mat copies share their pixels, so without clone() the sharpening would change this
    // reference as well.
    const cv::Mat before = field.pixels.clone();
    sharpenLuminance(field.pixels, 1);
    EXPECT_EQ(cv::norm(field.pixels, before, cv::NORM_INF), 0);

    // A vertical edge from dark grey to light grey at x = 16.
    Image edge = flat(0.3, 0.3, 0.3, {32, 8});
    // 179 is 0.7 as a byte, against 77 for the 0.3 on the left. colRange() is a view without its
    // end column, so this writes columns 16 to 31 of the picture itself.
    edge.pixels.colRange(16, 32).setTo(cv::Scalar(179, 179, 179, 255));
    const cv::Mat original = edge.pixels.clone();
    sharpenLuminance(edge.pixels, 1);
    const auto at = [&](const cv::Mat& m, int x) { return m.at<cv::Vec4b>(4, x); };
    // Sharpening overshoots on both sides of the edge. The bytes are promoted to int before 10 is
    // added, so the sum can't wrap.
    EXPECT_LT(at(edge.pixels, 15)[1] + 10, at(original, 15)[1]);
    EXPECT_GT(at(edge.pixels, 16)[1], at(original, 16)[1] + 10);
    // The difference goes to R, G and B alike, and nothing changes far from the edge.
    EXPECT_EQ(at(edge.pixels, 15)[0], at(edge.pixels, 15)[2]);
    // Columns 2 and 29 both lie 13 columns from the edge and close to the picture's border, so the
    // border must not add a difference either.
    EXPECT_EQ(at(edge.pixels, 2), at(original, 2));
    EXPECT_EQ(at(edge.pixels, 29), at(original, 29));
}

TEST(ImageFiltersTest, ParametersThatAreNoNumberChangeNothing) {
    const double nan = std::nan("");
    Image image = flat(0.2, 0.5, 0.7);
    const cv::Mat before = image.pixels.clone();
    // Converting NaN to an integer is undefined in C++, so it has to be caught before bytes are
    // written. The four filters share one picture, and a single comparison at the end covers them.
    ChannelCurve(nan, whiteBalanceGains(nan, 0)).apply(image.pixels);
    adjustSaturationContrast(image.pixels, nan, 1);
    adjustHighlightsShadows(image.pixels, nan, 1);
    sharpenLuminance(image.pixels, nan);
    EXPECT_EQ(cv::norm(image.pixels, before, cv::NORM_INF), 0);
}

TEST(ImageFiltersTest, FusedPassesGiveTheBytesOfTheStepsInTurn) {
    // An odd width, so rows end in a partial block.
    cv::Mat noise(19, 37, CV_8UC4);
    // A fixed state gives the same noise on each run. The upper bound of randu() is exclusive, so
    // 256 lets bytes reach 255; alpha is random too.
    cv::theRNG().state = 7;
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    const ChannelCurve curve(0.4, whiteBalanceGains(5800, 12));

    cv::Mat stepped = noise.clone();
    curve.apply(stepped);
    adjustSaturationContrast(stepped, 1.2, 0.9);
    sharpenLuminance(stepped, 0.6);
    cv::Mat fused = noise.clone();
    // The single steps round to bytes in between, and the fused pass has to reproduce that
    // rounding to match exactly.
    adjustPicture(fused, &curve, 1.2, 0.9, 0.6);
    EXPECT_EQ(cv::norm(fused, stepped, cv::NORM_INF), 0);

    stepped = noise.clone();
    curve.apply(stepped);
    adjustHighlightsShadows(stepped, 0.5, 0.8);
    fused = noise.clone();
    adjustLight(fused, curve, 0.5, 0.8);
    EXPECT_EQ(cv::norm(fused, stepped, cv::NORM_INF), 0);

    // The mask runs past the left and top edges, and rows miss it below.
    const cv::Point2d centre(6.3, 4.8);
    // Around (6.3, 4.8) a radius of 11 reaches x = −4.7 and y = −6.2 and ends at y = 15.8, so rows
    // 16 to 18 stay outside.
    stepped = noise.clone();
    blendRadial(stepped, fused, centre, 3.5, 11);
    cv::Mat radial = noise.clone();
    lightRadial(radial, curve, 0.5, 0.8, centre, 3.5, 11);
    EXPECT_EQ(cv::norm(radial, stepped, cv::NORM_INF), 0);
    // Equality alone would also hold if neither way changed anything.
    EXPECT_GT(cv::norm(radial, noise, cv::NORM_INF), 0);
}

TEST(ImageAdjustmentsFilterTest, NeutralAdjustmentsLeaveTheImageAlone) {
    Image image = flat(0.2, 0.5, 0.7);
    const uchar* data = image.pixels.data;
    const cv::Mat before = image.pixels.clone();
    apply(ImageAdjustments{}, image);
    EXPECT_EQ(image.pixels.data, data);
    EXPECT_EQ(cv::norm(image.pixels, before, cv::NORM_INF), 0);
}

TEST(ImageAdjustmentsFilterTest, AppliesEachAdjustmentThatIsNotNeutral) {
    struct Case {
        const char* name;
        ImageAdjustments adjustments;
        cv::Vec3d expected;  // of a 0.5 grey, ±2 levels
    };
    // Members left out keep their defaults. Exposure lifts 0.5 to 0.686 and contrast 2 then gives
    // 0.5 + 2 · 0.186 = 0.872; the other order would leave 0.5 in the middle and end at 0.686.
    const Case cases[] = {
        {"exposure alone", {.exposure = 1}, {0.686, 0.686, 0.686}},
        {"no saturation on grey changes nothing", {.saturation = 0}, {0.5, 0.5, 0.5}},
        {"contrast alone", {.contrast = 1.5}, {0.5, 0.5, 0.5}},
        {"exposure then contrast", {.exposure = 1, .contrast = 2}, {0.872, 0.872, 0.872}},
        {"sharpness on a flat field", {.sharpness = 1}, {0.5, 0.5, 0.5}},
        {"negative sharpness is no sharpening", {.sharpness = -1}, {0.5, 0.5, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = flat(0.5, 0.5, 0.5);
        apply(c.adjustments, image);
        const cv::Vec3d rgb = rgbAt(image);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(rgb[channel], c.expected[channel], 2.0 / 255);
    }
    // Warmth and tint go the ways of the white balance.
    Image warm = flat(0.5, 0.5, 0.5);
    // A positive warmth warms, whereas whiteBalanceGains() warms for a lower kelvin, so the two
    // scales run in opposite directions.
    apply({.warmth = 1500}, warm);
    EXPECT_GT(rgbAt(warm)[0], rgbAt(warm)[2] + 0.05);
    Image magenta = flat(0.5, 0.5, 0.5);
    apply({.tint = 50}, magenta);
    EXPECT_LT(rgbAt(magenta)[1], 0.5 - 3 / 255.0);
}

TEST(ImageAdjustmentsFilterTest, CroppingWithEveryFilterEqualsFilteringTheWholeFrame) {
    const ImageAdjustments every{
        .exposure = 0.4, .warmth = 900, .tint = -20, .contrast = 1.2, .saturation = 1.3,
        .sharpness = 0.8};
    const ImageFilter filter = [&](Image& image) {
        apply(every, image);
        LightController::apply(image, 0.7);
    };
    const OutputFormat output{160, 90, 30};
    auto cropper = FrameCropper::create(output);
    ASSERT_TRUE(cropper);
    const cv::Mat picture = test::smoothPicture({320, 180});
    // The last one ends at the frame's edges, where the sharpening meets its border.
    const cv::Rect2d crops[] = {{0, 0, 320, 180},
                                {101.3, 37.7, 142.2, 80},
                                {40.1, 30.2, 96, 54},
                                {222.5, 125.25, 97.5, 54.75}};
    for (const bool nv12 : {false, true}) {
        const base::PixelBuffer source =
            nv12 ? test::nv12BufferOf(picture) : test::bgraBufferOf(picture);
        for (const cv::Rect2d& crop : crops) {
            SCOPED_TRACE(::testing::Message() << (nv12 ? "NV12 " : "BGRA ") << crop);
            // One cropper serves both formats and all crops, so nothing kept from an earlier crop
            // may show in a later one.
            auto cropped = cropper->crop(source, crop, filter);
            ASSERT_TRUE(cropped);
            EXPECT_LE(test::maxDifference(base::matView(*cropped),
                                          test::wholeFrameReference(source, crop, output, filter)),
                      1);
        }
    }
}

}  // namespace
}  // namespace tessora
