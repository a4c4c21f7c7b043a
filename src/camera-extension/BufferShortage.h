#pragma once
// The log of an output whose reader keeps its buffers: the first frame dropped for want of a free
// buffer logs "kein Pixelpuffer frei: %d" at error level, the frames dropped after it only count,
// and once frames have gone out for a second without a drop (or the stream stops) one line gives
// the episode's count. A slow reader that frees a buffer now and then thus writes two lines, not
// one per frame. Thread: the output's (the device loop); times are the host clock in ns.

#include <cstdint>

namespace tessora::camera {

class BufferShortage {
public:
    // A second of frames without a drop ends an episode.
    static constexpr std::uint64_t calmNs = 1'000'000'000;

    // A frame dropped at nowNs because no buffer was free; status is the errno-style code.
    void dropped(std::uint64_t nowNs, int status);
    // A frame that went out at nowNs.
    void sent(std::uint64_t nowNs);
    // The stream stopped: an episode still open ends now.
    void stopped();

private:
    void end();

    std::int64_t m_dropped = 0;  // frames dropped in the open episode, 0 when none is open
    std::uint64_t m_lastDropNs = 0;
};

}  // namespace tessora::camera
