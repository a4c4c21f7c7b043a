#pragma once
// Where the device's frames go out: the PipeWire Video/Source stream, mirrored to a v4l2loopback
// device when one is in use. The device decides what to send (a relayed app frame or the
// placeholder) and counts the outcome; the output owns the buffers, the copy and the scaling.
// Thread: the device loop.

#include <cstddef>
#include <cstdint>

#include "camera-extension/protocol/StreamFormatSpec.h"

namespace tessora::camera {

// A BGRA picture borrowed for the duration of one call.
struct BgraFrame {
    const std::byte* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
};

enum class SendOutcome {
    sent,
    notStreaming,      // nobody streams yet: the frame is not sent and not counted
    noBuffer,          // no free buffer (the output logs it once per episode)
    conversionFailed,  // the picture could not be scaled into the active format
};

class SourceOutput {
public:
    virtual ~SourceOutput() = default;

    // Whether a consumer streams, so that sending can succeed.
    virtual bool streaming() const = 0;

    // Sends one picture at the active format; a picture of another size is scaled. ptsNs is
    // the host time; discontinuity marks the first frame after a switch between app frames and
    // placeholders.
    virtual SendOutcome send(const BgraFrame& frame, const StreamFormatSpec& active,
                             std::uint64_t ptsNs, bool discontinuity) = 0;
};

}  // namespace tessora::camera
