#pragma once
// Plays the videos of a video background behind the person; the frame pipeline reads how many
// video frames it delivered within the last second. Thread: any for framesPerSecond.
// Least layer until the backgrounds subsystem arrives: there is no playback yet, so no frames
// are delivered and framesPerSecond is always 0.

#include <cstdint>

namespace tessora {

class VideoBackdropPlayer {
public:
    std::int64_t framesPerSecond() const { return 0; }
};

}  // namespace tessora
