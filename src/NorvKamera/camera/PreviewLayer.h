#pragma once
// A view that shows output frames on screen, fed by the PreviewHub. The hub holds layers weakly,
// so a view that goes away drops out by itself. Thread: enqueue and failed are called on the
// hub's post queue, flush on the main thread or that queue: implementations must be safe for
// both. enqueue shows the frame at once; a failed renderer is flushed before the next frame.

#include "NorvKamera/camera/FrameSink.h"

namespace tessora {

class PreviewLayer {
public:
    virtual ~PreviewLayer() = default;

    virtual void enqueue(SampleBuffer sample) = 0;
    // Drops pending frames; with removeImage the shown picture too (the view turns black).
    virtual void flush(bool removeImage) = 0;
    virtual bool failed() const = 0;
};

}  // namespace tessora
