#include "microphone-plugin/ClockFollower.h"

namespace tessora::microphone {

namespace {

constexpr double lowestRatio = 0.99;
constexpr double highestRatio = 1.01;

// x[0] + t of the way towards x[1], the curve through x[-1] … x[2].
float catmullRom(const float* x, float t) {
    const float a = x[-1], b = x[0], c = x[1], d = x[2];
    return b + 0.5f * t *
                   (c - a + t * (2.0f * a - 5.0f * b + 4.0f * c - d + t * (3.0f * (b - c) + d - a)));
}

}  // namespace

void ClockFollower::reset() {
    // One silent frame before the first one fetched, as its left neighbour.
    m_held[0] = 0.0f;
    m_count = 1;
    m_position = 1.0;
}

std::uint32_t ClockFollower::prepare(std::uint32_t frames, double ratio) {
    // Written so that a NaN takes the lowest ratio.
    m_ratio = ratio >= lowestRatio ? std::min(ratio, highestRatio) : lowestRatio;
    if (m_count == 0) reset();
    // The cycle's last frame needs the held frame after the one behind it.
    const double last = m_position + double(frames - 1) * m_ratio;
    return std::uint32_t(std::floor(last)) + 3;
}

void ClockFollower::interpolate(float* destination, std::uint32_t frames) {
    for (std::uint32_t k = 0; k < frames; ++k) {
        const double at = m_position + double(k) * m_ratio;
        const auto index = std::size_t(at);
        const auto t = float(at - double(index));
        destination[k] = t == 0.0f ? m_held[index] : catmullRom(m_held.data() + index, t);
    }
    // The frame before the next position and everything after it stay.
    m_position += double(frames) * m_ratio;
    const auto keepFrom = std::uint32_t(std::floor(m_position)) - 1;
    const std::uint32_t kept = m_count - keepFrom;
    std::memmove(m_held.data(), m_held.data() + keepFrom, kept * sizeof(float));
    m_count = kept;
    m_position -= double(keepFrom);
}

}  // namespace tessora::microphone
