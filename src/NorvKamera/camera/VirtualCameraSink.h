#pragma once
// The application's end of the virtual camera: the frame pipeline wraps each output frame as a
// SampleBuffer and offers it to the sink, which refuses it while stopped or full. The previews
// get sample buffers made the same way. Thread: sampleBuffer and enqueue on the pipeline queue;
// isRunning reads the running flag under the sink's own lock. enqueue never blocks.
// The pipeline holds a sink only through this class; the socket sink implements it.

#include <cstdint>
#include <optional>

#include "base/HostClock.h"
#include "base/PixelBuffer.h"

namespace tessora {

// One output frame ready for a sink or a preview: the pixels by reference, never copied, with
// the frame's duration and when it was presented.
struct SampleBuffer {
    base::PixelBuffer buffer;
    // The duration is durationValue / durationTimescale seconds (1 / max(fps, 1)).
    std::int64_t durationValue = 1;
    std::int32_t durationTimescale = 1;
    // Seconds on the host's monotonic clock.
    double presentationTime = 0;

    double duration() const {
        return static_cast<double>(durationValue) / static_cast<double>(durationTimescale);
    }
};

class VirtualCameraSink {
public:
    virtual ~VirtualCameraSink() = default;

    // A sample buffer wrapping pixels, presented now on clock; none for an empty buffer, which
    // has no format to describe.
    static std::optional<SampleBuffer> sampleBuffer(const base::PixelBuffer& pixels,
                                                    std::int64_t framesPerSecond,
                                                    const base::Clock& clock);

    // Whether frames are accepted; read under the sink's lock.
    virtual bool isRunning() const = 0;
    // True when the running sink had room and took the frame; false when it is stopped or its
    // queue is full (the newest frame is the one dropped).
    virtual bool enqueue(SampleBuffer sample) = 0;
};

}  // namespace tessora
