#pragma once
// The transfer session of both outputs: libswscale from a BGRA picture to a destination of
// another size (BGRA, for PipeWire) or to YUYV (for V4L2 readers). The context is kept and
// rebuilt only when the source size or the destination changes.
// Thread: the device loop. scale() reports a failure as false and leaves the destination as is.

#include <cstddef>

#include "camera-extension/SourceOutput.h"

struct SwsContext;

namespace tessora::camera {

class FrameScaler {
public:
    enum class Target { bgra, yuyv };

    explicit FrameScaler(Target target) : m_target(target) {}
    ~FrameScaler();
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;

    // dst holds height rows of dstStride bytes.
    bool scale(const BgraFrame& source, std::byte* dst, int dstStride, int width, int height);

private:
    Target m_target;
    SwsContext* m_context = nullptr;
};

}  // namespace tessora::camera
