// The mask renderer's row kernels: the AVX2 set gives the very bytes of the plain one, and the
// blur fill they make stays near OpenCV's quarter, Gaussian and bilinear scaling.
#include "NorvKamera/masks/MaskKernels.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/masks/MaskRenderer.h"

namespace tessora {
namespace {

namespace mk = maskkernels;

// The vector sets this processor runs.
std::vector<const mk::Kernels*> vectorKernels() {
    __builtin_cpu_init();
    std::vector<const mk::Kernels*> sets;
    // The set is added only when the processor has the instructions; running it elsewhere would
    // stop the test program with an illegal instruction.
    if (__builtin_cpu_supports("avx2"))
        sets.push_back(&mk::avx2Kernels());
    return sets;
}

// The seed fixes the bytes, so a failure repeats on the next run. The upper bound of a uniform
// fill is exclusive, hence 256 for values up to 255.
std::vector<std::uint8_t> randomBytes(int n, int seed) {
    cv::Mat bytes(1, n, CV_8UC1);
    cv::RNG(static_cast<std::uint64_t>(seed)).fill(bytes, cv::RNG::UNIFORM, 0, 256);
    return std::vector<std::uint8_t>(bytes.data, bytes.data + n);
}

// Pixel counts around the vector widths, so that every tail is run.
constexpr int pixelCounts[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 320, 333};

// Both sets get the same input and their outputs must be equal to the bit, floats included, with
// no tolerance. A vector set therefore has to round just as the plain one does.
TEST(MaskKernelsTest, VectorSetsGiveThePlainBytes) {
    if (vectorKernels().empty())
        GTEST_SKIP() << "no AVX2";
    const mk::Kernels& plain = mk::plainKernels();
    for (const mk::Kernels* set : vectorKernels()) {
        for (const int n : pixelCounts) {
            const mk::Kernels& wide = *set;
            SCOPED_TRACE(testing::Message() << wide.name << " " << n);
            // quarter: four rows of 4n pixels.
            std::vector<std::vector<std::uint8_t>> rows;
            // Four channels to a pixel make a row 4 * 4n = 16n bytes, and four such rows shrink to
            // n pixels, or 4n bytes. The seed differs per row, so mixed-up rows would show.
            for (int r = 0; r < 4; ++r)
                rows.push_back(randomBytes(16 * n, n * 10 + r));
            const std::uint8_t* rowPointers[4] = {rows[0].data(), rows[1].data(), rows[2].data(),
                                                  rows[3].data()};
            std::vector<std::uint8_t> a(4 * static_cast<std::size_t>(n)), b(a.size());
            plain.quarter(rowPointers, n, a.data());
            wide.quarter(rowPointers, n, b.data());
            EXPECT_EQ(a, b) << "quarter";

            // blurDown and blurAlong with a radius of 7 taps on each side.
            const int radius = 7;
            // The kernel has 15 values and is symmetric, so only the centre and one side are kept:
            // taps[0] is the centre and taps[7] the outermost weight.
            const cv::Mat kernel = cv::getGaussianKernel(2 * radius + 1, 2.5, CV_64F);
            std::vector<float> taps;
            for (int t = 0; t <= radius; ++t)
                taps.push_back(static_cast<float>(kernel.at<double>(radius + t)));
            std::vector<std::vector<float>> columns;
            std::vector<const float*> columnPointers;
            for (int r = 0; r <= 2 * radius; ++r) {
                const std::vector<std::uint8_t> bytes = randomBytes(4 * n, 100 + r);
                columns.emplace_back(bytes.begin(), bytes.end());
            }
            for (const auto& column : columns)
                columnPointers.push_back(column.data());
            std::vector<float> downA(4 * static_cast<std::size_t>(n)), downB(downA.size());
            // The length here counts single channel values, 4n of them, while blurAlong below
            // takes n pixels.
            plain.blurDown(columnPointers.data(), taps.data(), radius, 4 * n, downA.data());
            wide.blurDown(columnPointers.data(), taps.data(), radius, 4 * n, downB.data());
            EXPECT_EQ(downA, downB) << "blurDown";

            // The line has seven extra pixels at each end, and the pointer passed on starts at
            // pixel 7. The taps can then reach seven pixels to either side of every output pixel
            // without leaving the buffer; for n = 1 that is 15 pixels, or 60 values.
            const std::vector<std::uint8_t> lineBytes = randomBytes(4 * (n + 2 * radius), 7);
            const std::vector<float> line(lineBytes.begin(), lineBytes.end());
            plain.blurAlong(line.data() + 4 * radius, taps.data(), radius, n, a.data());
            wide.blurAlong(line.data() + 4 * radius, taps.data(), radius, n, b.data());
            EXPECT_EQ(a, b) << "blurAlong";

            // between, then widen over a row of 4n pixels from n source pixels.
            const std::vector<std::uint8_t> upper = randomBytes(4 * n, 11);
            const std::vector<std::uint8_t> lower = randomBytes(4 * n, 12);
            // Enlarging four times with pixel centres aligned puts the samples 1/8, 3/8, 5/8 and
            // 7/8 of the way between two source rows, which gives these four weights.
            for (const int weight : {1, 3, 5, 7}) {
                // One spare pixel before the n written ones and four after them, so widen can read
                // neighbours beyond both ends. The whole buffers are compared, so a write into the
                // spare pixels by just one set would show too.
                std::vector<std::uint16_t> betweenA(4 * (static_cast<std::size_t>(n) + 5));
                std::vector<std::uint16_t> betweenB(betweenA.size());
                plain.between(upper.data(), lower.data(), weight, 4 * n, betweenA.data() + 4);
                wide.between(upper.data(), lower.data(), weight, 4 * n, betweenB.data() + 4);
                EXPECT_EQ(betweenA, betweenB) << "between " << weight;
                const int to = 4 * n;
                // Eight pixels of room follow the output. Only the first 4 * to bytes are
                // compared, so what a set leaves in that room does not count.
                std::vector<std::uint8_t> wideA(4 * (static_cast<std::size_t>(to) + 8));
                std::vector<std::uint8_t> wideB(wideA.size());
                plain.widen(betweenA.data() + 4, 0, to, wideA.data());
                // Both sets widen betweenA, so a difference in between is not reported a second
                // time as one in widen.
                wide.widen(betweenA.data() + 4, 0, to, wideB.data());
                EXPECT_TRUE(std::equal(wideA.begin(), wideA.begin() + 4 * to, wideB.begin()))
                    << "widen " << weight;
            }

            // blend with a mask of every kind of run: none, full, partial.
            std::vector<std::uint8_t> mask = randomBytes(n, 21);
            // Runs of eight pixels take turns: 0 to 7 are none, 8 to 15 full, 16 to 23 keep their
            // random values, and 24 starts again with none. Counts from 17 up meet all three
            // kinds.
            for (std::size_t i = 0; i < mask.size(); ++i)
                mask[i] = (i / 8) % 3 == 0 ? 0 : (i / 8) % 3 == 1 ? 255 : mask[i];
            const std::vector<std::uint8_t> fill = randomBytes(4 * n, 22);
            const std::vector<std::uint8_t> picture = randomBytes(4 * n, 23);
            for (const bool constant : {false, true}) {
                // blend works in place, so each set needs its own fresh copy of the picture.
                std::vector<std::uint8_t> outA = picture, outB = picture;
                plain.blend(outA.data(), mask.data(), fill.data(), constant, n);
                wide.blend(outB.data(), mask.data(), fill.data(), constant, n);
                EXPECT_EQ(outA, outB) << "blend constant " << constant;
            }
        }
    }
}

// Checks the values themselves, where the test above only compares the sets with each other. For
// byte 4 the mask is 1, the fill 250 and the picture 116: (250 * 1 + 116 * 254 + 127) / 255 = 117.
// A mask of 0 leaves the picture as it was and 255 gives the fill.
TEST(MaskKernelsTest, BlendRoundsFillTimesMaskPlusPicture) {
    const std::uint8_t mask[] = {0, 1, 64, 128, 200, 254, 255, 77, 0};
    const std::uint8_t fill[4] = {250, 10, 128, 255};
    std::vector<std::uint8_t> picture(4 * std::size(mask));
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(i * 29);
    for (const mk::Kernels* set : {&mk::plainKernels(), &mk::kernels()}) {
        std::vector<std::uint8_t> out = picture;
        // With constant set, the single fill pixel serves all nine mask values.
        set->blend(out.data(), mask, fill, true, static_cast<int>(std::size(mask)));
        for (std::size_t i = 0; i < out.size(); ++i) {
            const int m = mask[i / 4];
            const int expected =
                (fill[i % 4] * m + picture[i] * (255 - m) + 127) / 255;  // rounded
            EXPECT_EQ(out[i], expected) << set->name << " at " << i;
        }
    }
}

// A picture with detail at every scale.
cv::Mat testPicture(cv::Size size) {
    // The lower bound of 1 keeps the coarse picture from being empty for small sizes: 5×3 would
    // otherwise give 0×0.
    cv::Mat coarse(std::max(1, size.height / 16), std::max(1, size.width / 16), CV_8UC4);
    cv::RNG(5).fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat picture;
    cv::resize(coarse, picture, size, 0, 0, cv::INTER_CUBIC);
    cv::Mat noise(size, CV_8UC4);
    cv::RNG(6).fill(noise, cv::RNG::UNIFORM, 0, 40);
    // The sum of 8-bit matrices saturates, so bright places stay at 255 instead of wrapping to
    // dark.
    picture += noise;
    return picture;
}

// The blur fill as OpenCV makes it: a quarter, the Gaussian, four times as large.
cv::Mat openCvBlur(const cv::Mat& picture, double sigma) {
    cv::Mat small;
    // The quarter is rounded up, so 333×187 becomes 84×47 and 1×1 stays 1×1.
    cv::resize(picture, small, cv::Size((picture.cols + 3) / 4, (picture.rows + 3) / 4), 0, 0,
               cv::INTER_AREA);
    // An empty kernel size lets OpenCV derive it from sigma; the replicated border repeats the
    // edge pixels outwards.
    cv::GaussianBlur(small, small, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
    cv::Mat large;
    cv::resize(small, large, picture.size(), 0, 0, cv::INTER_LINEAR);
    return large;
}

struct BlurCase {
    int width;
    int height;
    // Largest difference per channel to OpenCV's blur fill.
    double tolerance;
};

TEST(MaskKernelsTest, BlurFillIsOpenCvsQuarterBlurredAndScaled) {
    // Sides that are multiples of four match to a level or two; other sides repeat the last
    // column and row into the quarter, where OpenCV's scaling is not four to one.
    const BlurCase cases[] = {
        {1280, 720, 2}, {320, 180, 2}, {1320, 740, 2}, {333, 187, 8}, {5, 3, 8}, {1, 1, 0},
    };
    for (const BlurCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "×" << c.height);
        CameraMask mask;
        mask.enabled = true;
        // One area over the whole frame, in fractions of its sides, so every pixel of the result
        // is blur fill and can be compared with OpenCV's picture.
        MaskArea all;
        all.rect = {.origin = {0, 0}, .width = 1, .height = 1};
        all.fill = {.kind = MaskFill::Kind::blur, .color = MaskColor::night, .feather = 0};
        mask.areas = {all};
        const cv::Mat picture = testPicture({c.width, c.height});
        // Sigma counts in pixels of the quarter picture and grows with the full height: 720 gives
        // 720 * 0.25 / 28, about 6.4.
        const cv::Mat expected = openCvBlur(picture, c.height * 0.25 / 28);
        std::vector<cv::Mat> results;
        for (const bool plain : {true, false}) {
            mk::usePlainKernels(plain);
            MaskRenderer renderer;
            // applyAreas changes the pixels in place and copying a cv::Mat shares them, so without
            // the clone the second run would start from an already blurred picture.
            Image image{.pixels = picture.clone(), .origin = {}, .extent = picture.size()};
            renderer.applyAreas(image, mask, c.width, c.height);
            results.push_back(image.pixels);
        }
        // The choice of kernels outlives the renderer, so it is put back for the tests that run
        // afterwards.
        mk::usePlainKernels(false);
        // results[0] is the plain run and results[1] the best set. NORM_INF is the largest
        // difference in any channel, so 0 means identical pictures.
        EXPECT_EQ(cv::norm(results[0], results[1], cv::NORM_INF), 0) << "plain and best differ";
        EXPECT_LE(cv::norm(results[1], expected, cv::NORM_INF), c.tolerance);
    }
}

}  // namespace
}  // namespace tessora
