// The clip's own BGRA → 4:2:0 conversion against libswscale's (full-range BGRA to BT.709
// limited range, bilinear), which the clips were made with before: random pictures of several
// sizes, padded rows on both sides, every sample within one level.

#include "NorvKamera/camera/BgraToI420.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tessora {
namespace {

struct Size {
    int width;
    int height;
};

// Planes with room around them: libswscale writes whole vectors past a short row's end.
struct Picture {
    Picture(int width, int height)
        : yStride((width + 63) / 64 * 64 + 32), cStride((width / 2 + 63) / 64 * 64 + 32),
          y(static_cast<std::size_t>(yStride) * (height + 4)),
          u(static_cast<std::size_t>(cStride) * (height / 2 + 4)),
          v(static_cast<std::size_t>(cStride) * (height / 2 + 4)) {}

    I420Planes planes() { return {y.data(), yStride, u.data(), cStride, v.data(), cStride}; }

    int yStride;
    int cStride;
    std::vector<std::uint8_t> y, u, v;
};

void swscaleReference(const std::vector<std::uint8_t>& bgra, int stride, Size size,
                      Picture& out) {
    SwsContext* scaler = sws_getContext(size.width, size.height, AV_PIX_FMT_BGRA, size.width,
                                        size.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr);
    ASSERT_NE(scaler, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* source[] = {bgra.data()};
    const int sourceStride[] = {stride};
    std::uint8_t* planes[] = {out.y.data(), out.u.data(), out.v.data()};
    const int strides[] = {out.yStride, out.cStride, out.cStride};
    sws_scale(scaler, source, sourceStride, 0, size.height, planes, strides);
    sws_freeContext(scaler);
}

// The largest difference of two planes over width × height samples.
int largestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                      int stride, int width, int height) {
    int largest = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * stride + x;
            largest = std::max(largest, std::abs(int(a[at]) - int(b[at])));
        }
    return largest;
}

class BgraToI420Test : public testing::TestWithParam<Size> {};

TEST_P(BgraToI420Test, MatchesLibswscaleWithinOneLevel) {
    const Size size = GetParam();
    // Source rows longer than the picture, so the stride is honoured.
    const int stride = size.width * 4 + 64;
    std::mt19937 random(static_cast<unsigned>(size.width * 7919 + size.height));
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(stride) * size.height + 1024);
    for (std::uint8_t& byte : bgra) byte = static_cast<std::uint8_t>(random());

    Picture ours(size.width, size.height);
    Picture reference(size.width, size.height);
    bgraToI420(bgra.data(), stride, size.width, size.height, ours.planes());
    swscaleReference(bgra, stride, size, reference);

    EXPECT_LE(largestDifference(ours.y, reference.y, ours.yStride, size.width, size.height), 1);
    EXPECT_LE(largestDifference(ours.u, reference.u, ours.cStride, size.width / 2, size.height / 2), 1);
    EXPECT_LE(largestDifference(ours.v, reference.v, ours.cStride, size.width / 2, size.height / 2), 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BgraToI420Test,
                         testing::Values(Size{2, 2}, Size{4, 2}, Size{2, 4}, Size{4, 4},
                                         Size{6, 6}, Size{2, 8}, Size{34, 18},
                                         Size{1280, 720}, Size{1920, 1080}),
                         [](const testing::TestParamInfo<Size>& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// Flat colours land exactly on BT.709's limited-range values.
struct Flat {
    std::uint8_t b, g, r;
    int y, u, v;
};

class BgraToI420FlatTest : public testing::TestWithParam<Flat> {};

TEST_P(BgraToI420FlatTest, GivesTheBt709LimitedRangeValues) {
    const Flat c = GetParam();
    constexpr int width = 8, height = 6;
    std::vector<std::uint8_t> bgra;
    for (int i = 0; i < width * height; ++i) bgra.insert(bgra.end(), {c.b, c.g, c.r, 255});
    Picture out(width, height);
    bgraToI420(bgra.data(), width * 4, width, height, out.planes());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) EXPECT_EQ(out.y[y * out.yStride + x], c.y);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            EXPECT_EQ(out.u[y * out.cStride + x], c.u);
            EXPECT_EQ(out.v[y * out.cStride + x], c.v);
        }
}

INSTANTIATE_TEST_SUITE_P(Colours, BgraToI420FlatTest,
                         testing::Values(Flat{0, 0, 0, 16, 128, 128},
                                         Flat{255, 255, 255, 235, 128, 128},
                                         Flat{128, 128, 128, 126, 128, 128},
                                         Flat{0, 0, 255, 63, 102, 240},
                                         Flat{0, 255, 0, 173, 42, 26},
                                         Flat{255, 0, 0, 32, 240, 118}));

}  // namespace
}  // namespace tessora
