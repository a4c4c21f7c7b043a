#pragma once
// The small vector and matrix types of the figure: 2- and 3-component float vectors, a
// quaternion (x, y, z, w), 3 × 3 matrices in float and double and a 4 × 4 float matrix, all
// column-major (m[column][row]), and a scale-rotation-translation transform.
// Thread: plain values.

#include <array>
#include <cmath>

namespace tessora::figure {

// The figure's constants as the float literals they are specified with.
inline constexpr float pi = 3.1415925f;
inline constexpr float twoPi = 6.2831850f;
inline constexpr float radiansPerDegree = 0.017453292f;
inline constexpr float degreesPerRadian = 57.295784f;

struct Vec2f {
    float x = 0, y = 0;
    friend bool operator==(const Vec2f&, const Vec2f&) = default;
};

struct Vec3f {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const Vec3f&, const Vec3f&) = default;
};

struct Quatf {
    float x = 0, y = 0, z = 0, w = 1;
    friend bool operator==(const Quatf&, const Quatf&) = default;
};

template <class T>
struct Mat3 {
    std::array<std::array<T, 3>, 3> m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};  // m[column][row]

    T at(int row, int column) const { return m[std::size_t(column)][std::size_t(row)]; }
    T& at(int row, int column) { return m[std::size_t(column)][std::size_t(row)]; }
    static Mat3 identity() { return {}; }
    static Mat3 zero() { return Mat3{{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}}; }

    friend bool operator==(const Mat3&, const Mat3&) = default;
};
using Mat3f = Mat3<float>;
using Mat3d = Mat3<double>;

struct Mat4f {
    std::array<std::array<float, 4>, 4> m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    friend bool operator==(const Mat4f&, const Mat4f&) = default;
};

struct Transform {
    Vec3f scale{1, 1, 1};
    Quatf rotation{};
    Vec3f translation{};

    // translation · rotation · scale
    Mat4f matrix() const;
    friend bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace tessora::figure
