#pragma once
// Decides from frame times alone whether a frame is tracked at all, and whether the dearer body
// tracking runs on it too. A clock that goes back counts as due. Times in seconds on the caller's
// clock.
// Thread: a plain value, one owner at a time.

#include <limits>

namespace tessora {

struct TrackSchedule {
    double faceInterval;  // ≤ 0: every frame
    double bodyInterval;  // ≤ 0: every tracked frame
    double tolerance = 0.005;
    double lastFace = -std::numeric_limits<double>::infinity();
    double lastBody = -std::numeric_limits<double>::infinity();

    TrackSchedule(double faceInterval, double bodyInterval)
        : faceInterval(faceInterval), bodyInterval(bodyInterval) {}

    // Changes nothing.
    bool faceDue(double now) const;
    // Tracking of this frame starts: records it, and answers whether the body is due as well
    // (recording that too).
    bool markFace(double now);
    void reset();
};

}  // namespace tessora
