// The height grid: its file and geometry checks (with wrapping sizes), rounding at the edges,
// the level, openness, view and heading questions, and the spot search.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "CharacterRender/world/HeightGrid.h"

namespace tessora {
namespace {

std::vector<std::uint8_t> fileOf(const std::vector<float>& heights, const std::vector<float>& up) {
    std::vector<std::uint8_t> bytes;
    for (const auto* plane : {&heights, &up})
        for (const float f : *plane) {
            const auto bits = std::bit_cast<std::uint32_t>(f);
            for (int k = 0; k < 4; ++k) bytes.push_back(std::uint8_t(bits >> (8 * k)));
        }
    return bytes;
}

// nx × nz flat ground at height 0, up 1, step 0.5, starting at (0, 0).
HeightGrid flat(std::int64_t nx, std::int64_t nz, float step = 0.5f) {
    const std::size_t n = std::size_t(nx * nz);
    return HeightGrid::make(fileOf(std::vector<float>(n, 0.0f), std::vector<float>(n, 1.0f)), nx, nz, 0, 0,
                            step)
        .value();
}

TEST(HeightGridTest, RefusesWrongSizesAndGeometry) {
    const auto bytes = fileOf(std::vector<float>(12, 0), std::vector<float>(12, 1));
    struct Case {
        std::size_t size;
        std::int64_t nx, nz;
        float x0, step;
        const char* text;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case& c : std::vector<Case>{
             {bytes.size() - 4, 4, 3, 0, 0.5f, "hoehe.bin: 92 Byte"},
             {bytes.size(), 4, 4, 0, 0.5f, "hoehe.bin: 96 Byte"},
             // 2^61 · 8 wraps to 0 in 64 bits
             {0, std::int64_t(1) << 61, 1, 0, 0.5f, "hoehe.bin: 0 Byte"},
             {0, std::int64_t(1) << 32, std::int64_t(1) << 32, 0, 0.5f, "hoehe.bin: 0 Byte"},
             {bytes.size(), -4, -3, 0, 0.5f, "hoehe.bin: Raster ungültig"},
             {bytes.size(), 4, 3, 0, 0, "hoehe.bin: Raster ungültig"},
             {bytes.size(), 4, 3, 0, -1, "hoehe.bin: Raster ungültig"},
             {bytes.size(), 4, 3, 0, std::nanf(""), "hoehe.bin: Raster ungültig"},
             {bytes.size(), 4, 3, inf, 0.5f, "hoehe.bin: Raster ungültig"},
         }) {
        SCOPED_TRACE(c.text);
        const auto grid = HeightGrid::make(std::span(bytes.data(), c.size), c.nx, c.nz, c.x0, 0, c.step);
        ASSERT_FALSE(grid);
        EXPECT_EQ(grid.error().describe(), c.text);
    }
    EXPECT_TRUE(HeightGrid::make(bytes, 4, 3, 0, 0, 0.5f));
}

TEST(HeightGridTest, CellsRoundHalvesAwayFromZero) {
    const HeightGrid g = flat(4, 3);  // x from 0 to 1.5
    EXPECT_EQ(g.cellIndex(1.5f + 0.25f, 0), std::nullopt);  // half a step past the last point
    EXPECT_EQ(g.cellIndex(-0.2f, 0), 0);                      // 0.4 steps before the first
    EXPECT_EQ(g.cellIndex(-0.25f, 0), std::nullopt);          // half a step before: −1
    EXPECT_EQ(g.cellIndex(0.5f, 1.0f), 2 * 4 + 1);
    for (const float bad : {std::nanf(""), INFINITY, -INFINITY, 1e30f}) {
        EXPECT_EQ(g.cellIndex(bad, 0), std::nullopt);
        EXPECT_EQ(g.height(0, bad), std::nullopt);
        EXPECT_FALSE(g.isLevel(bad, 0, 1, 0.9f, 0.25f));
        EXPECT_EQ(g.openness(bad, 0, 1, 1), 0);
        EXPECT_EQ(g.freeDistance(0, bad, 0, 1, 60), 0);
    }
}

TEST(HeightGridTest, LevelOpennessAndView) {
    std::vector<float> h(8 * 8, 0.0f), up(8 * 8, 1.0f);
    h[3 * 8 + 3] = std::nanf("");  // a hole at (1.5, 1.5)
    h[4 * 8 + 6] = 2.0f;            // a block at (3.0, 2.0)
    const HeightGrid g = HeightGrid::make(fileOf(h, up), 8, 8, 0, 0, 0.5f).value();
    EXPECT_EQ(g.height(1.5f, 1.5f), std::nullopt);
    EXPECT_EQ(g.height(1.0f, 1.0f), 0.0f);
    EXPECT_TRUE(g.isLevel(1.0f, 1.0f, 0, 0.9f, 0.25f));    // only the centre
    EXPECT_TRUE(g.isLevel(1.5f, 0.5f, 0.5f, 0.9f, 0.25f)); // centre and four neighbours
    EXPECT_FALSE(g.isLevel(1.5f, 0.5f, 0.6f, 0.9f, 0.25f)); // r = 2 reaches the hole
    EXPECT_FALSE(g.isLevel(0, 0, 0.5f, 0.9f, 0.25f));       // the disk leaves the grid
    EXPECT_EQ(g.openness(1.0f, 1.0f, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(g.openness(0, 0, 1.0f, 1.6f), 3.0f / 5.0f);  // r = 2, steps of 2: 5 samples, 3 on the grid
    // facing the block from (2.5, 2.0) along +x: one step
    EXPECT_EQ(g.freeDistance(2.5f, 2.0f, 90, 1.6f, 60), 0.5f);
    // along +z the grid ends: the first sample beyond it
    EXPECT_EQ(g.freeDistance(2.5f, 2.0f, 0, 1.6f, 60), 2.0f);
    EXPECT_EQ(g.freeDistance(2.5f, 2.0f, 0, 1.6f, 0.5f), 0.5f);  // step ≥ maximum
}

// Openness counts the disc's every second point over the whole disc, visiting only those on the
// grid: the same share as sampling each point of the disc, also for radii far beyond the grid.
TEST(HeightGridTest, OpennessEqualsSamplingTheWholeDisc) {
    std::mt19937 rng(2313);
    std::vector<float> h(7 * 5), up(7 * 5, 1.0f);
    for (float& v : h) v = rng() % 5 == 0 ? std::nanf("") : float(rng() % 4);
    const HeightGrid g = HeightGrid::make(fileOf(h, up), 7, 5, 0, 0, 1).value();
    const auto reference = [&](std::int64_t i, std::int64_t j, std::int64_t r, float rise) {
        const float limit = h[std::size_t(j * 7 + i)] + rise;
        std::int64_t sampled = 0, free = 0;
        for (std::int64_t b = -r; b <= r; b += 2)
            for (std::int64_t a = -r; a <= r; a += 2) {
                if (a * a + b * b > r * r) continue;
                ++sampled;
                const std::int64_t x = i + a, z = j + b;
                if (x >= 0 && x < 7 && z >= 0 && z < 5 && h[std::size_t(z * 7 + x)] <= limit) ++free;
            }
        return sampled == 0 ? 0.0f : float(free) / float(sampled);  // r = 1 samples nothing
    };
    for (std::int64_t j = 0; j < 5; ++j)
        for (std::int64_t i = 0; i < 7; ++i) {
            if (std::isnan(h[std::size_t(j * 7 + i)])) continue;
            for (const std::int64_t r : {0, 1, 2, 3, 4, 5, 6, 9, 40}) {
                SCOPED_TRACE(testing::Message() << i << ", " << j << " r " << r);
                EXPECT_EQ(g.openness(float(i), float(j), float(r), 1), reference(i, j, r, 1));
            }
        }
    // 100,000 cells of radius over a 7 × 5 grid: only the rows are walked
    EXPECT_GT(g.openness(3, 2, 100000, 1), 0.0f);
    EXPECT_EQ(g.openness(3, 2, 100001, 1), 0.0f);  // beyond any world
}

// A step so small beside the origin that the probe never moves: the walk ends once it has taken
// more steps than the grid is wide, as it would have left the grid by then.
TEST(HeightGridTest, AWalkThatRoundingHoldsInPlaceEnds) {
    const std::size_t n = 4 * 4;
    const HeightGrid g = HeightGrid::make(fileOf(std::vector<float>(n, 0.0f), std::vector<float>(n, 1.0f)), 4, 4,
                                          3e38f, 3e38f, 1e-45f)
                             .value();
    ASSERT_TRUE(g.height(3e38f, 3e38f));
    EXPECT_EQ(g.freeDistance(3e38f, 3e38f, 45, 1, 60), 1e-45f * 11);
}

TEST(HeightGridTest, HeadingsAndSpots) {
    const HeightGrid big = flat(300, 300);  // 149.5 m each way
    EXPECT_EQ(big.bestHeading(75, 75, 1.6f), 0.0f);  // every heading reaches 60
    const HeightGrid strip = flat(40, 4);            // long along x
    EXPECT_EQ(strip.bestHeading(1.0f, 1.0f, 1.6f), 90.0f);
    EXPECT_EQ(HeightGrid::make({}, 0, 0, 0, 0, 1).value().findSpot(std::nullopt, std::nullopt, 0, 1, 0),
              std::nullopt);
    // the nearest point to the middle whose level disk of r = 2 lies on the grid
    const HeightGrid g = flat(6, 6);
    const auto spot = g.findSpot(std::pair{0.0f, 0.0f}, std::nullopt, 0, 1.0f, 0);
    ASSERT_TRUE(spot);
    EXPECT_EQ(*spot, (std::pair{1.0f, 1.0f}));
    EXPECT_TRUE(g.findSpot(std::nullopt, std::nullopt, 0, 1.0f, 0));
    EXPECT_FALSE(g.findSpot(std::nullopt, 0.0f, 100, 1.0f, 0));  // no view of 100 m
}

}  // namespace
}  // namespace tessora
