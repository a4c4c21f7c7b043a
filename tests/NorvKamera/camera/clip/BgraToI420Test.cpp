// The clip's own BGRA → 4:2:0 conversion against libswscale's (full-range BGRA to BT.709
// limited range, bilinear), which the clips were made with before: random pictures of several
// sizes, padded rows on both sides, every sample within one level; and the plain and the AVX2
// loops give the same bytes as the conversion always gave.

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

// Both sides are even in every size listed here, since 4:2:0 halves them for the chroma planes.
struct Size {
    int width;
    int height;
};

// Planes with room around them: libswscale writes whole vectors past a short row's end.
struct Picture {
    // Strides are rounded up to 64 and get 32 bytes more: width 34 gives 96, width 1280 gives 1312
    // for luma and 672 for chroma. Four spare rows follow each plane.
    Picture(int width, int height)
        : yStride((width + 63) / 64 * 64 + 32), cStride((width / 2 + 63) / 64 * 64 + 32),
          y(static_cast<std::size_t>(yStride) * (height + 4)),
          u(static_cast<std::size_t>(cStride) * (height / 2 + 4)),
          v(static_cast<std::size_t>(cStride) * (height / 2 + 4)) {}

    // The pointers lead into this Picture's vectors, so they hold as long as it lives and the
    // vectors are not resized.
    I420Planes planes() { return {y.data(), yStride, u.data(), cStride, v.data(), cStride}; }

    // The strides must be declared before the vectors: members are initialised in declaration
    // order, and the vector sizes are computed from them.
    int yStride;
    int cStride;
    std::vector<std::uint8_t> y, u, v;
};

// Returns nothing because ASSERT_NE can be used just in functions returning void; the result goes
// into `out`.
void swscaleReference(const std::vector<std::uint8_t>& bgra, int stride, Size size,
                      Picture& out) {
    SwsContext* scaler = sws_getContext(size.width, size.height, AV_PIX_FMT_BGRA, size.width,
                                        size.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr);
    ASSERT_NE(scaler, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The 1 marks the source as full range, the 0 the output as limited range. Brightness 0 and
    // the two 1 << 16, which are 1.0 in 16.16 fixed point, leave the picture unadjusted. Without
    // this call libswscale would use its default BT.601 coefficients.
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
            // One stride serves both planes because both Pictures are built for the same size.
            // Padding is left out of the comparison, as its content may differ.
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
    // The seed depends on the size alone and the standard fixes mt19937's output, so each size
    // gets the same picture on every run and machine.
    std::mt19937 random(static_cast<unsigned>(size.width * 7919 + size.height));
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(stride) * size.height + 1024);
    // Row padding is random too, so a wrong stride would show up as wrong samples. The 1024 bytes
    // after the last row are drawn last and so leave the picture's own bytes unchanged.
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
                             // GoogleTest allows letters, digits and underscores in these names,
                             // hence 1280x720 with an x.
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// Flat colours land exactly on BT.709's limited-range values.
struct Flat {
    // Inputs are in memory order, blue first. The expected values are int, so a failure prints
    // them as numbers and not as characters.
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

// Grey 128 gives Y = 16 + 128 × 219 / 255 = 125.9, so 126. Pure red gives Y = 16 + 0.2126 × 219 =
// 62.6, so 63, and V at its upper limit of 240.
INSTANTIATE_TEST_SUITE_P(Colours, BgraToI420FlatTest,
                         testing::Values(Flat{0, 0, 0, 16, 128, 128},
                                         Flat{255, 255, 255, 235, 128, 128},
                                         Flat{128, 128, 128, 126, 128, 128},
                                         Flat{0, 0, 255, 63, 102, 240},
                                         Flat{0, 255, 0, 173, 42, 26},
                                         Flat{255, 0, 0, 32, 240, 118}));

// FNV-1a over the Y, U and V planes of the random picture of MatchesLibswscaleWithinOneLevel
// (rows stride apart, planes packed), as the conversion gave them when it was first made.
struct KnownBytes {
    Size size;
    std::uint64_t digest;
};

// Taking the hash so far as an argument lets the three planes be chained as if they were one run
// of bytes. The product wraps modulo 2^64, as FNV-1a expects.
std::uint64_t fnv1a(std::uint64_t hash, const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// Puts back the loops that ran before the test.
struct ConversionLoopsKept {
    ~ConversionLoopsKept() { useAvx2Conversion(before); }
    // Read when the object is created, before the test switches loops. The destructor puts it back
    // even when an ASSERT leaves the test early, so later tests meet the same loops.
    bool before = avx2Conversion();
};

class BgraToI420LoopsTest : public testing::TestWithParam<KnownBytes> {};

TEST_P(BgraToI420LoopsTest, PlainAndAvx2GiveTheKnownBytes) {
    const Size size = GetParam().size;
    const int stride = size.width * 4 + 64;
    // Seed, stride and draw order must match MatchesLibswscaleWithinOneLevel, or the picture and
    // with it every digest changes.
    std::mt19937 random(static_cast<unsigned>(size.width * 7919 + size.height));
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(stride) * size.height);
    for (std::uint8_t& byte : bgra) byte = static_cast<std::uint8_t>(random());

    const ConversionLoopsKept kept;
    for (const bool avx2 : {false, true}) {
        if (!useAvx2Conversion(avx2)) {
            // Reached when a choice was refused; that is acceptable for AVX2 but fails the test
            // for the plain loops.
            ASSERT_TRUE(avx2) << "the plain loops can always be chosen";
            continue;  // a processor without AVX2 has only the plain loops
        }
        const auto width = static_cast<std::size_t>(size.width);
        // The planes are packed, with stride equal to width, so no padding bytes enter the digest.
        std::vector<std::uint8_t> y(width * size.height), u(width / 2 * (size.height / 2)),
            v(u.size());
        bgraToI420(bgra.data(), stride, size.width, size.height,
                   {y.data(), size.width, u.data(), size.width / 2, v.data(), size.width / 2});
        const std::uint64_t digest = fnv1a(fnv1a(fnv1a(14695981039346656037ull, y), u), v);
        EXPECT_EQ(digest, GetParam().digest) << (avx2 ? "AVX2" : "plain") << " loops";
    }
}

// The digests cover exact bytes, so even a rounding change within the one level allowed above
// fails here.
INSTANTIATE_TEST_SUITE_P(Sizes, BgraToI420LoopsTest,
                         testing::Values(KnownBytes{{2, 2}, 0xbd8299f23982b7d1},
                                         KnownBytes{{4, 2}, 0x473aed8bb0c0720f},
                                         KnownBytes{{2, 4}, 0xbd395d6db575aeb6},
                                         KnownBytes{{4, 4}, 0xd810de13e1e61435},
                                         KnownBytes{{6, 6}, 0x0820199fcd5b0346},
                                         KnownBytes{{34, 18}, 0x5654607f79f2ed01},
                                         KnownBytes{{1280, 720}, 0xe4e7c74e90b46c95}),
                         [](const testing::TestParamInfo<KnownBytes>& info) {
                             return std::to_string(info.param.size.width) + "x" +
                                    std::to_string(info.param.size.height);
                         });

}  // namespace
}  // namespace tessora
