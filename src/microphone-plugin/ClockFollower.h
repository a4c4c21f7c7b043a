#pragma once
// Turns the device's frames into the graph's: four-point Catmull-Rom interpolation at a ratio of
// device frames per graph frame that follows the device clock's trim. The read position and the
// last frames carry over from cycle to cycle, so a change of the ratio bends the pitch a little
// and never breaks the waveform. PipeWire's own rate matching is not used for this: fed at a
// changing rate it dropped a frame now and then, a click each time and a warble of clicks at a
// steady trim. At a ratio of exactly 1 from a whole position the frames pass unchanged.
// Thread: the node's process callback only (no allocation, no lock); reset while IO is stopped.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tessora::microphone {

class ClockFollower final {
public:
    // The most graph frames one cycle asks for.
    static constexpr std::uint32_t maxFrames = 8192;

    // Back to the start: no frames held, the position on a whole frame.
    void reset();
    // Writes `frames` (at most maxFrames) graph frames, taking the device frames they need at
    // `ratio` device frames per graph frame (clamped to 0.99…1.01) from `fetch(destination,
    // count)`, which hands over the next `count` device frames; returns how many it took.
    template <class Fetch>
    std::uint32_t produce(float* destination, std::uint32_t frames, double ratio, Fetch&& fetch) {
        frames = std::min(frames, maxFrames);
        if (frames == 0) return 0;
        const std::uint32_t needed = prepare(frames, ratio);
        std::uint32_t fetched = 0;
        if (needed > m_count) {
            fetched = needed - m_count;
            fetch(m_held.data() + m_count, fetched);
            m_count = needed;
        }
        interpolate(destination, frames);
        return fetched;
    }

private:
    // How many frames m_held must hold for the cycle; fixes m_ratio.
    std::uint32_t prepare(std::uint32_t frames, double ratio);
    // Writes the cycle's frames and moves on to the next cycle's position.
    void interpolate(float* destination, std::uint32_t frames);

    // Device frames taken but still needed: the interpolation's neighbours on either side.
    std::array<float, maxFrames + maxFrames / 64 + 8> m_held{};
    std::uint32_t m_count = 0;
    // Position of the next graph frame in m_held.
    double m_position = 1.0;
    double m_ratio = 1.0;
};

}  // namespace tessora::microphone
