#include "NorvKamera/camera/VirtualCameraSink.h"

#include <algorithm>
#include <limits>

namespace tessora {

std::optional<SampleBuffer> VirtualCameraSink::sampleBuffer(const base::PixelBuffer& pixels,
                                                            std::int64_t framesPerSecond,
                                                            const base::Clock& clock) {
    if (pixels.isEmpty())
        return std::nullopt;
    // The time scale is a 32-bit value; a rate beyond it is no rate a sink could play.
    const std::int64_t timescale = std::clamp<std::int64_t>(
        framesPerSecond, 1, std::numeric_limits<std::int32_t>::max());
    return SampleBuffer{
        .buffer = pixels,
        .durationValue = 1,
        .durationTimescale = static_cast<std::int32_t>(timescale),
        .presentationTime = clock.monotonicSeconds(),
    };
}

}  // namespace tessora
