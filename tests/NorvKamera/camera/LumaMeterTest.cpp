/*
 * Checks the mean BT.709 luma, 0 to 1, that the meter takes from a whole frame or from a region of
 * it. The same picture goes in as BGRA and as NV12, and both have to give the same figure within
 * 0.002, about half a byte level. A region is cut to the frame first; if nothing is left, the
 * result is empty and not 0.
 */
#include "NorvKamera/camera/LumaMeter.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "CameraFraming/TestPictures.h"

namespace tessora {
namespace {

using base::PixelBuffer;
using base::PixelFormat;

PixelBuffer bufferOf(PixelFormat format, const cv::Mat& bgr) {
    return format == PixelFormat::nv12 ? test::nv12BufferOf(bgr) : test::bgraBufferOf(bgr);
}

const char* nameOf(PixelFormat format) { return format == PixelFormat::nv12 ? "NV12" : "BGRA"; }

TEST(LumaMeterTest, WeighsPrimariesAsBt709) {
    struct Case {
        const char* name;
        cv::Scalar bgr;
        double luma;
    };
    // The scalars are in B, G, R order, so {0, 0, 255} is red. For a pure primary the luma equals
    // that channel's weight.
    const Case cases[] = {
        {"red", {0, 0, 255}, 0.2126},
        {"green", {0, 255, 0}, 0.7152},
        {"blue", {255, 0, 0}, 0.0722},
        {"white", {255, 255, 255}, 1},
        {"black", {0, 0, 0}, 0},
    };
    const LumaMeter meter;
    for (const PixelFormat format : {PixelFormat::bgra, PixelFormat::nv12}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << nameOf(format) << " " << c.name);
            const PixelBuffer frame = bufferOf(format, cv::Mat(32, 48, CV_8UC3, c.bgr));
            const auto luma = meter.measure(frame);
            ASSERT_TRUE(luma);
            EXPECT_NEAR(*luma, c.luma, 0.002);
        }
    }
}

TEST(LumaMeterTest, MeasuresOnlyWhereRegionAndFrameMeet) {
    // Black on the left half, white on the right half of a 64 × 32 frame.
    cv::Mat halves(32, 64, CV_8UC3, cv::Scalar::all(0));
    // NV12 stores one colour value per 2 × 2 pixels. Column 32 is even, so no such block mixes
    // black and white.
    halves.colRange(32, 64).setTo(cv::Scalar::all(255));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::optional<cv::Rect2d> region;
        std::optional<double> luma;
    };
    // Worked through: the second region spans x = 48 to 80, cut to 64, which is all white. The
    // third keeps rows 0 to 15 and columns 16 to 47, 16 black and 16 white, hence 0.5. The quarter
    // pixel from x = 40.5 counts as the whole of column 40. A region ending at x = 0 shares no
    // pixel with the frame.
    const Case cases[] = {
        {"the whole frame", std::nullopt, 0.5},
        {"half over the right edge: only the white inside counts", cv::Rect2d(48, 8, 32, 16), 1},
        {"half over the top edge, across both halves", cv::Rect2d(16, -16, 32, 32), 0.5},
        {"the frame and more on every side", cv::Rect2d(-10, -10, 84, 52), 0.5},
        {"a fraction of a pixel counts whole", cv::Rect2d(40.5, 3.2, 0.25, 0.5), 1},
        {"wholly right of the frame", cv::Rect2d(70, 0, 10, 10), std::nullopt},
        {"touching the frame's left edge from outside", cv::Rect2d(-10, 0, 10, 10), std::nullopt},
        {"above the frame", cv::Rect2d(0, -20, 64, 10), std::nullopt},
        {"no width", cv::Rect2d(10, 10, 0, 10), std::nullopt},
        {"not a number", cv::Rect2d(nan, 0, 10, 10), std::nullopt},
        {"an infinite width still meets the frame",
         cv::Rect2d(0, 0, std::numeric_limits<double>::infinity(), 10), 0.5},
    };
    const LumaMeter meter;
    for (const PixelFormat format : {PixelFormat::bgra, PixelFormat::nv12}) {
        const PixelBuffer frame = bufferOf(format, halves);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << nameOf(format) << ": " << c.name);
            const auto luma = meter.measure(frame, c.region);
            // Stops before the comparison below could read an empty result.
            ASSERT_EQ(luma.has_value(), c.luma.has_value());
            if (c.luma) {
                EXPECT_NEAR(*luma, *c.luma, 0.002);
            }
        }
    }
}

TEST(LumaMeterTest, NothingToMeasureIsNoneNeverZero) {
    // A zero here would read as a black face and raise the darkness hint.
    EXPECT_EQ(LumaMeter().measure(PixelBuffer()), std::nullopt);
    EXPECT_EQ(LumaMeter().measure(PixelBuffer(), cv::Rect2d(0, 0, 10, 10)), std::nullopt);
}

TEST(LumaMeterTest, AveragesNv12AsItsConvertedPixels) {
    // Converting the means equals averaging the converted pixels wherever nothing clamps.
    cv::Mat picture = test::smoothPicture({160, 90});
    const PixelBuffer nv12 = test::nv12BufferOf(picture);
    // The BGRA side is converted back from the NV12 buffer, not taken from the picture, so both
    // sides have lost the same colour detail.
    const PixelBuffer bgra = test::bgraBufferOf(test::bgraOf(nv12));
    // The last region starts in column 33 and row 21, both odd, and so cuts through 2 × 2 colour
    // blocks.
    const std::optional<cv::Rect2d> regions[] = {
        std::nullopt, cv::Rect2d(20, 10, 64, 36), cv::Rect2d(33.4, 21.7, 41.1, 25.9)};
    const LumaMeter meter;
    for (const auto& region : regions) {
        SCOPED_TRACE(::testing::Message() << region.value_or(cv::Rect2d()));  // empty: whole
        const auto fromNv12 = meter.measure(nv12, region);
        const auto fromBgra = meter.measure(bgra, region);
        ASSERT_TRUE(fromNv12 && fromBgra);
        EXPECT_NEAR(*fromNv12, *fromBgra, 0.002);
    }
}

}  // namespace
}  // namespace tessora
