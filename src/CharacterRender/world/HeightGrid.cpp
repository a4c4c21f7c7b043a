/*
 * Loads a height raster and answers ground queries by snapping a position to its nearest grid
 * point. Nearly all queries go through cellIndex, which turns a position into an index or none,
 * and then walk neighbouring points as discs or as a ray. findSpot combines them: it orders all
 * points by distance and returns the first that passes the level, openness and view tests.
 */
#include "CharacterRender/world/HeightGrid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

namespace tessora {

namespace {

// Limits that findSpot applies to a candidate; viewMaximum also caps the views that bestHeading
// compares.
constexpr float spotMinUp = 0.9f;
constexpr float spotMaxStep = 0.25f;
constexpr float opennessRadius = 8;
constexpr float spotRise = 1.6f;
constexpr float viewMaximum = 60;

float littleEndianFloat(const std::uint8_t* p) {
    const std::uint32_t bits = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                               std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    // Built from single bytes, so neither the buffer's alignment nor the host's byte order
    // matters.
    return std::bit_cast<float>(bits);
}

// round() with halves away from zero, as a cell number when it is a representable one.
std::optional<std::int64_t> roundedCell(double value) {
    const double r = std::round(value);
    // The range is tested before the cast, as converting a double outside the int64 range is
    // undefined; 9.0e18 lies just below 2⁶³.
    if (!std::isfinite(r) || r < -9.0e18 || r > 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

// The greatest w with w² ≤ q, for 0 ≤ q ≤ 10¹⁰ or so.
std::int64_t isqrt(std::int64_t q) {
    // The double root may land one off after rounding, so the loops below move it to the exact
    // integer.
    std::int64_t w = static_cast<std::int64_t>(std::sqrt(static_cast<double>(q)));
    while (w > 0 && w * w > q) --w;
    while ((w + 1) * (w + 1) <= q) ++w;
    return w;
}

}  // namespace

base::Expected<HeightGrid, WorldAsset::Failure> HeightGrid::make(std::span<const std::uint8_t> data,
                                                                 std::int64_t nx, std::int64_t nz,
                                                                 float x0, float z0, float step) {
    if (nx < 0 || nz < 0 || !std::isfinite(x0) || !std::isfinite(z0) || !std::isfinite(step) || step <= 0)
        return base::Unexpected(WorldAsset::Failure::format("hoehe.bin: Raster ungültig"));
    std::int64_t n = 0, bytes = 0;
    // Eight bytes per point, one float in each of the two planes. The checked products keep a huge
    // nx · nz from wrapping round to a number that happens to equal the data size.
    if (__builtin_mul_overflow(nx, nz, &n) || __builtin_mul_overflow(n, std::int64_t{8}, &bytes) ||
        std::uint64_t(bytes) != data.size())
        return base::Unexpected(
            WorldAsset::Failure::format("hoehe.bin: " + std::to_string(data.size()) + " Byte"));
    HeightGrid grid;
    grid.x0 = x0;
    grid.z0 = z0;
    grid.step = step;
    grid.nx = nx;
    grid.nz = nz;
    grid.heights.resize(std::size_t(n));
    grid.up.resize(std::size_t(n));
    for (std::int64_t k = 0; k < n; ++k) {
        grid.heights[std::size_t(k)] = littleEndianFloat(data.data() + 4 * k);
        // The up plane starts after all n heights, at byte 4n.
        grid.up[std::size_t(k)] = littleEndianFloat(data.data() + 4 * (n + k));
    }
    return grid;
}

std::optional<std::int64_t> HeightGrid::cellIndex(float x, float z) const {
    // rounded as doubles first, so a NaN or an infinity never becomes an integer
    const auto i = roundedCell((double(x) - double(x0)) / double(step));
    // Rounding gives each point the area half a step around it: with z0 = 0 and step = 0.5, z =
    // 0.8 gives 1.6 and so row 2.
    const auto j = roundedCell((double(z) - double(z0)) / double(step));
    if (!i || !j || *i < 0 || *i >= nx || *j < 0 || *j >= nz) return std::nullopt;
    return *j * nx + *i;
}

std::optional<float> HeightGrid::height(float x, float z) const {
    const auto c = cellIndex(x, z);
    if (!c || std::isnan(heights[std::size_t(*c)])) return std::nullopt;
    return heights[std::size_t(*c)];
}

std::optional<std::int64_t> HeightGrid::offsetCell(std::int64_t c, std::int64_t a, std::int64_t b) const {
    // Column and row are moved separately; adding to the index directly would let an offset past a
    // row's end wrap into the next row.
    const std::int64_t i = c % nx + a, j = c / nx + b;
    if (i < 0 || i >= nx || j < 0 || j >= nz) return std::nullopt;
    return j * nx + i;
}

bool HeightGrid::isLevel(float x, float z, float radius, float minUp, float maxStep) const {
    const auto c = cellIndex(x, z);
    // Written as a negated ≥ so that a NaN up value fails too.
    if (!c || !(up[std::size_t(*c)] >= minUp)) return false;
    const float h0 = heights[std::size_t(*c)];
    // Rounded up so the disc covers the whole radius: 0.6 at step 0.5 is 1.2, hence 2 cells.
    const auto r = roundedCell(std::ceil(double(radius) / double(step)));
    if (!r || *r > 100000) return false;
    for (std::int64_t b = -*r; b <= *r; ++b)
        for (std::int64_t a = -*r; a <= *r; ++a) {
            if (a * a + b * b > *r * *r) continue;
            const auto p = offsetCell(*c, a, b);
            // A disc that reaches over the grid's edge is not level, whatever the points inside it
            // are.
            if (!p) return false;
            const float h = heights[std::size_t(*p)];
            if (std::isnan(h) || up[std::size_t(*p)] < 0 || !(std::fabs(h - h0) <= maxStep)) return false;
        }
    return true;
}

// Returns the share of sampled disc points that are no higher than the centre plus `rise`, from 0
// to 1.
float HeightGrid::openness(float x, float z, float radius, float rise) const {
    const auto c = cellIndex(x, z);
    if (!c || std::isnan(heights[std::size_t(*c)])) return 0;
    const auto r = roundedCell(double(radius) / double(step));
    if (!r || *r > 100000) return 0;
    const float limit = heights[std::size_t(*c)] + rise;
    // Every second point of the disc is sampled; off the grid a sample is never free, so those are
    // only counted. A radius of many cells over a small grid then costs its rows, not its area.
    const std::int64_t ci = *c % nx, cj = *c / nx, rr = *r * *r;
    std::int64_t sampled = 0, free = 0;
    for (std::int64_t b = -*r; b <= *r; b += 2) {
        // the row's samples a = −r + 2t with a² ≤ r² − b²
        const std::int64_t w = isqrt(rr - b * b);
        // Solves −w ≤ −r + 2t ≤ w for t, rounding inwards. With r = 3 and b = −1, w is 2, t runs
        // from 1 to 2 and a is −1 and 1.
        const std::int64_t t0 = (*r - w + 1) / 2, t1 = (*r + w) / 2;
        // A row can miss every sample: r = 3 and b = 3 give w = 0, t0 = 2 and t1 = 1.
        if (t1 < t0) continue;
        // Counted before clipping to the grid, so samples beyond the edge lower the result.
        sampled += t1 - t0 + 1;
        const std::int64_t j = cj + b;
        if (j < 0 || j >= nz) continue;
        // the samples whose column ci + a lies on the grid
        const std::int64_t first = std::max(t0, (*r - ci + 1) / 2);
        const std::int64_t last = std::min(t1, (*r + nx - 1 - ci) / 2);
        for (std::int64_t t = first; t <= last; ++t) {
            const float h = heights[std::size_t(j * nx + ci - *r + 2 * t)];
            if (!std::isnan(h) && h <= limit) ++free;
        }
    }
    return sampled == 0 ? 0 : float(free) / float(sampled);
}

float HeightGrid::freeDistance(float x, float z, float heading, float rise, float maxDistance) const {
    const auto centre = height(x, z);
    if (!centre) return 0;
    if (step >= maxDistance) return maxDistance;
    const float radians = heading * 3.1415925f / 180;
    const float sx = std::sin(radians), sz = std::cos(radians);
    const float limit = *centre + rise;
    // A walk of more steps than the grid has cells across has left it; only rounding (a tiny step
    // beside a large origin) could keep the probe on it, for up to 2²⁴ steps.
    const std::int64_t across = nx + nz + 2;
    std::int64_t steps = 0;
    // Probes begin one step out, and the result is the distance of the first blocked probe. The
    // grid's edge and a point without ground block like a point above the limit.
    for (float d = step;;) {
        const auto p = cellIndex(x + sx * d, z + sz * d);
        if (!p || std::isnan(heights[std::size_t(*p)]) || heights[std::size_t(*p)] > limit) return d;
        if (++steps > across) return d;
        const float next = d + step;
        // a distance that no longer grows would walk for ever
        if (!(next > d) || !(next < maxDistance)) return maxDistance;
        d = next;
    }
}

float HeightGrid::bestHeading(float x, float z, float rise) const {
    float best = 0, longest = -1;
    for (int i = 0; i < 16; ++i) {
        const float heading = float(i) * 22.5f;
        const float d = freeDistance(x, z, heading, rise, viewMaximum);
        // Strictly greater, so of equal views the smallest heading wins; starting at −1 lets
        // heading 0 win when every view is 0.
        if (d > longest) {
            longest = d;
            best = heading;
        }
    }
    return best;
}

std::optional<std::pair<float, float>> HeightGrid::findSpot(std::optional<std::pair<float, float>> near,
                                                            std::optional<float> heading, float minView,
                                                            float levelRadius, float minOpen) const {
    const std::int64_t n = nx * nz;
    if (n == 0) return std::nullopt;
    // Without a wish the search starts from the middle of the grid.
    const auto [rx, rz] = near.value_or(std::pair{x0 + step * float(nx - 1) * 0.5f,
                                                   z0 + step * float(nz - 1) * 0.5f});
    std::vector<std::pair<float, std::int64_t>> order(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
        const float dx = x0 + step * float(k % nx) - rx, dz = z0 + step * float(k / nx) - rz;
        order[std::size_t(k)] = {dx * dx + dz * dz, k};
    }
    // The stable sort keeps points at equal distance in index order, so the same grid and
    // arguments give the same spot.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [distance, k] : order) {
        const float px = x0 + step * float(k % nx), pz = z0 + step * float(k / nx);
        // isLevel would test this as well; asking here first skips its setup for steep points. The
        // costlier disc and ray tests follow only for points that are left.
        if (!(up[std::size_t(k)] >= spotMinUp)) continue;
        if (!isLevel(px, pz, levelRadius, spotMinUp, spotMaxStep)) continue;
        if (!(openness(px, pz, opennessRadius, spotRise) >= minOpen)) continue;
        if (heading && !(freeDistance(px, pz, *heading, spotRise, viewMaximum) >= minView)) continue;
        return std::pair{px, pz};
    }
    return std::nullopt;
}

}  // namespace tessora
