#pragma once
// Where the frame pipeline sends its output frames: each one wrapped as a SampleBuffer and offered
// to the sink, which refuses it while stopped or full. The previews get sample buffers made the
// same way (VirtualCameraSink::sampleBuffer). Thread: enqueue and framePool on the pipeline queue;
// isRunning reads the running flag under the sink's own lock. enqueue never blocks.
// The pipeline holds a sink only through this class; VirtualCameraSink and test sinks implement it.

#include <cstdint>
#include <memory>

#include "base/PixelBuffer.h"
#include "base/PixelBufferPool.h"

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

class FrameSink {
public:
    virtual ~FrameSink() = default;

    // Whether frames are accepted; read under the sink's lock.
    virtual bool isRunning() const = 0;
    // True when the running sink had room and took the frame; false when it is stopped or its
    // queue is full (the newest frame is the one dropped).
    virtual bool enqueue(SampleBuffer sample) = 0;
    // Buffers the sink takes without copying, for the pipeline to render into; none when every
    // buffer is as good as any other.
    virtual std::shared_ptr<base::PixelBufferPool> framePool() const { return nullptr; }
};

}  // namespace tessora
