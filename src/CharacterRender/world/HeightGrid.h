#pragma once
// The ground of a world as a regular grid of heights and "up" values in the x–z plane, and the
// questions the figure asks of it: the height at a spot, whether the ground around it is level,
// how open the surroundings are, how far the view reaches in a heading (0° is +z, 90° is +x),
// the heading with the farthest view, and a good spot to stand near a point. A NaN height is a
// point without ground. Queries never fail: off the grid, or at a point without height, they
// answer none, 0 or false; arguments that are not finite count as off the grid.
// Thread: immutable after construction; queries on any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "CharacterRender/world/WorldAsset.h"
#include "base/Expected.h"

namespace tessora {

struct HeightGrid {
    float x0 = 0;
    float z0 = 0;
    float step = 1;
    std::int64_t nx = 0;
    std::int64_t nz = 0;
    std::vector<float> heights;  // point (i, j) at j·nx + i
    std::vector<float> up;

    // From the height file: nx·nz little-endian floats of heights, then as many up values.
    // A wrong size, nx or nz below 0, a size that overflows, a step ≤ 0 or geometry that is not
    // finite fail with the world's format failure ("hoehe.bin: …").
    static base::Expected<HeightGrid, WorldAsset::Failure> make(std::span<const std::uint8_t> data,
                                                                std::int64_t nx, std::int64_t nz,
                                                                float x0, float z0, float step);

    std::optional<std::int64_t> cellIndex(float x, float z) const;
    std::optional<float> height(float x, float z) const;
    bool isLevel(float x, float z, float radius, float minUp, float maxStep) const;
    float openness(float x, float z, float radius, float rise) const;
    float freeDistance(float x, float z, float heading, float rise, float maxDistance) const;
    float bestHeading(float x, float z, float rise) const;
    std::optional<std::pair<float, float>> findSpot(std::optional<std::pair<float, float>> near,
                                                    std::optional<float> heading, float minView,
                                                    float levelRadius, float minOpen) const;

private:
    // The point at grid offset (a, b) from centre cell c, when on the grid.
    std::optional<std::int64_t> offsetCell(std::int64_t c, std::int64_t a, std::int64_t b) const;
};

}  // namespace tessora
